// Collectors of the inventory, disk, NFS and connection families. They do
// not collect yet: each leaves its record as it is and writes no element, so
// the cycle runs its steps in order with nothing to save for them.
#include "datacollector.h"

void DataCollector::DetectOs(OsInfo& info) { (void)info; }
void DataCollector::GetCpuInfo() {}
void DataCollector::GetAndSaveCpuInfo(std::string stepTimestamp) { (void)stepTimestamp; }
void DataCollector::GetAndSaveSystemConfigData(std::string stepTimestamp) { (void)stepTimestamp; }
void DataCollector::GetAndSaveDiskOccupancyData(std::string stepTimestamp) { (void)stepTimestamp; }
void DataCollector::GetAndSaveNfsInfo(std::string stepTimestamp) { (void)stepTimestamp; }
void DataCollector::GetSsInfo() {}
void DataCollector::GetNetstatInfo() {}
void DataCollector::SaveConnectionDataToFile(std::string timestamp) { (void)timestamp; }
