#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The text of tests/fixtures/instrument/<name> (SORVELIN_TEST_FIXTURES points
// at tests/fixtures, else the source tree's); empty when it cannot be read.
inline std::string readFixture(const std::string& name)
{
    const char* root = std::getenv("SORVELIN_TEST_FIXTURES");
    std::string path = std::string(root ? root : SORVELIN_SOURCE_FIXTURES) + "/instrument/" + name;
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}
