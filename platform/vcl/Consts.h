// Message texts of the component framework that callers raise or compare with.
#pragma once

// EOutOfResources raised when a timer cannot be set.
inline constexpr const char SNoTimers[] = "Not enough timers available";
// EListError of every index out of range; formatted with the index.
inline constexpr const char SListIndexError[] = "List index out of bounds (%d)";
