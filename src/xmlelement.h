// The one way element writers put an element into the data file, so that
// every element follows the common layout:
//   "\n\t<NAME ATTR_1 = "value" ATTR_2 = "value" ></NAME>"
// Text from the Linux machine goes through Text() (escaped with quotes,
// newlines kept); numbers through Format() with the conversion the element
// specifies; timestamps made by GetTimeString through Raw().
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "util.h"

class XmlElement {
public:
    XmlElement(FILE* file, const char* name) : file_(file), name_(name) { std::fprintf(file_, "\n\t<%s ", name_); }
    ~XmlElement() { std::fprintf(file_, "></%s>", name_); }
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    // A text value, escaped (quote escaped, line ends kept).
    XmlElement& Text(const char* attr, const std::string& value) { return Raw(attr, EscapeXml(value, true, false)); }
    // A value written as it stands (timestamps, already formatted numbers).
    XmlElement& Raw(const char* attr, const std::string& value) {
        std::fprintf(file_, "%s = \"%s\" ", attr, value.c_str());
        return *this;
    }
    // A value formatted with printf; arguments must match the conversion.
    XmlElement& Format(const char* attr, const char* format, ...)
#if defined(__MINGW32__)
        __attribute__((format(gnu_printf, 3, 4)))
#elif defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
    {
        std::fprintf(file_, "%s = \"", attr);
        va_list args;
        va_start(args, format);
        std::vfprintf(file_, format, args);
        va_end(args);
        std::fputs("\" ", file_);
        return *this;
    }

private:
    FILE* file_;
    const char* name_;
};
