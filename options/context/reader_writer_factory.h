#pragma once

#include <string>
#include <vector>

// A factory of readers and writers of some data types, registered with the process context under
// each type name it serves.
class IReaderWriterFactory {
public:
    virtual ~IReaderWriterFactory() = default;
    // Fills the (empty) list with the type names the factory serves.
    virtual void GetSupportedTypes(std::vector<std::string>& types) const = 0;
};
