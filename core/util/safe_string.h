#pragma once

#include <string>

// A copy of a C string that may be null: a null pointer gives "<null>".
std::string SafeString(const char* text);
