#pragma once
// Version strings compared the way people read them.
#include <string_view>

namespace quil {

// Compares two version strings character by character, except that runs of
// ASCII digits are compared as whole numbers ("0.9.10" > "0.9.2", "1.0" >
// "0.9.2", "0.10" > "0.9"; leading zeros do not count, so "0.09" == "0.9";
// a run may have any length). Other bytes compare by value, and a string that
// is a prefix of the other is the smaller ("1.0" < "1.0.1").
// Returns a negative number, 0 or a positive number as a < b, a == b, a > b.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace quil
