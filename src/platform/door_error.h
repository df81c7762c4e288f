// The two ways a run unwinds: a run-time failure with its error code and place, and an
// orderly end after the door exit has done its work.
#pragma once

#include <exception>
#include <string>

namespace varnelle {

// A run-time failure: `code` is one of the error table's codes (53 "File not found",
// 62 "Input Past End", ...), `line` the place number handed to ERRORREPORT.
struct DoorError : std::exception {
    int code;
    int line;
    std::string detail;  // for the developer's eyes (debug builds, tests); never shown to a caller
    DoorError(int code_, int line_, std::string detail_ = {}) : code(code_), line(line_), detail(std::move(detail_)) {}
    const char* what() const noexcept override { return "door run-time error"; }
};

// Place number for failures thrown from C++ code: the source line of the failing call.
// (__builtin_LINE serves g++ and clang alike; clang 14 with libstdc++ 12 has no
// std::source_location.)
inline int place_of(int line = __builtin_LINE()) { return line; }

// Thrown after DOOREXIT or ERRORREPORT has finished, so that every destructor runs and the
// terminal is restored on the way out; main returns `status` (0 orderly, 1 error, 2 start-up).
struct DoorEnd {
    int status;
};

}  // namespace varnelle
