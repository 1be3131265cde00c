// A readable listing of a registry key and everything below it, used to compare what two
// processes see.
#pragma once

#include <string>

#include "win32/Registry.h"

// Lines "key <path>" and "value <name> <type> <hex data>" in enumeration order; an error
// line when the key cannot be opened or enumerated.
std::string DumpKey(HKEY root, const std::u16string& subKey);
