// POSIX critical section.
#include "platform/sync.h"

#include <pthread.h>

namespace platform {

struct CriticalSection::Impl {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

CriticalSection::CriticalSection() : impl_(new Impl) {}
// Destroying a locked mutex is undefined in POSIX, so each Enter needs its Leave before the
// section ends; the Impl is freed after this call.
CriticalSection::~CriticalSection() { pthread_mutex_destroy(&impl_->mutex); }
void CriticalSection::Enter() { pthread_mutex_lock(&impl_->mutex); }
void CriticalSection::Leave() { pthread_mutex_unlock(&impl_->mutex); }

}  // namespace platform
