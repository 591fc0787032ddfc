#include "tests/support/child_environment.h"

#include <stdlib.h>

#include <cstdlib>

namespace quillmar::test {

std::vector<std::string> chosenEnvironment(const EnvironmentChanges& defaults,
                                           const EnvironmentChanges& changes) {
    EnvironmentChanges chosen;
    for (const char* name : KeptVariables) {
        if (const char* value = std::getenv(name)) {
            chosen[name] = value;
        }
    }
    for (const EnvironmentChanges* layer : {&defaults, &changes}) {
        for (const auto& [name, value] : *layer) {
            chosen[name] = value;
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : chosen) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

std::vector<char*> environmentPointers(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    for (std::string& entry : entries) {
        pointers.push_back(entry.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void replaceEnvironment(const std::vector<std::string>& entries) {
    ::clearenv();
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

}  // namespace quillmar::test
