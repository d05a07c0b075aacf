// The generated test media (scripts/make-fixtures.sh), shared by every test
// layer that reads them.
#pragma once

#include <string>

inline std::string Fixture(const std::string& name) { return std::string(MEDIAMETA_FIXTURES) + "/" + name; }
