// The two ways a run unwinds: a run-time failure with its error code and place, and an
// orderly end after the door exit has done its work.
#pragma once

#include <exception>
#include <string>

namespace varnelle {

// The codes of the error table, each shown with its text by ERRORREPORT (error_text).
enum ErrorCode : int {
    kNextWithoutFor = 1,
    kSyntaxError = 2,
    kReturnWithoutGosub = 3,
    kOutOfData = 4,
    kIllegalFunctionCall = 5,  // also a header or record field the door cannot take
    kOverflow = 6,
    kOutOfMemory = 7,
    kSubscriptOutOfRange = 9,
    kDuplicateDefinition = 10,
    kDivisionByZero = 11,
    kTypeMismatch = 13,
    kOutOfStringSpace = 14,
    kDeviceTimeout = 24,
    kForWithoutNext = 26,
    kWhileWithoutWend = 29,
    kWendWithoutWhile = 30,
    kFieldOverflow = 50,
    kBadFileNumber = 52,
    kFileNotFound = 53,
    kBadFileMode = 54,
    kFileAlreadyOpen = 55,
    kDeviceIoError = 57,
    kFileAlreadyExists = 58,
    kDiskFull = 61,
    kInputPastEnd = 62,
    kBadRecordNumber = 63,
    kBadFileName = 64,
    kDeviceUnavailable = 68,
    kPermissionDenied = 70,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

// Where a run-time failure happened, as the error log prints it after "Line": one fixed
// number for each place, so that a sysop's log line names the same place in every release.
// (A missing drop file is told by its kind's number.)
enum Place : int {
    // the scan of a conference
    kPlaceScanMap = 47,         // the thread work file mapped
    kPlaceScanRead = 49,        // the header file read
    kPlaceScanShrank = 51,      // the header file shrank while the scan read it
    kPlaceScanWrite = 62,       // the list work file written
    kPlaceScanShortWrite = 64,  // the list work file took no byte
    kPlaceScanThreadFile = 66,  // the thread work file sized or reserved
    // platform
    kPlaceRecordLength = 201,   // a record file opened with record length 0
    kPlaceRecordNumber = 202,   // a record number below 1
    kPlaceRecordOpen = 203,
    kPlaceRecordRead = 204,
    kPlaceRecordWrite = 205,
    kPlaceRecordSize = 206,
    kPlaceFileOpen = 207,       // a binary file opened to be read whole or in part
    kPlaceFileRead = 208,
    kPlaceFileRemove = 209,
    kPlacePathResolve = 210,    // a DOS path that names nothing on this machine
    kPlaceTextAppend = 212,
    kPlaceFileReplace = 213,    // a file written afresh through a temporary file
    kPlaceLinePort = 214,       // PORTICO_COM<n> names no usable line
    kPlaceLineDevice = 215,     // the terminal device of a line cannot be opened
    // drop files
    kPlaceGtuserLine = 301,
    kPlacePcboardDat = 302,
    kPlaceUsersRecordNumber = 303,
    kPlaceUsersRecordRead = 304,
    // door
    kPlaceDoorSysBesideUserinfo = 401,
    kPlaceConfigFile = 402,
    // browser
    kPlaceBrowserConfig = 501,
    kPlaceErrorTrap = 502,      // a failure the browser's own code did not foresee
    kPlaceDoorRecord = 503,
    kPlaceHostTextField = 504,
    kPlaceMessageTextFile = 505,
    kPlaceMessageTextWrite = 506,
    kPlaceListWorkFile = 507,
    kPlaceJamBase = 508,        // a linked conference's JAM base read, or its work files written
};

// A run-time failure: `code` is one of the error table's codes (kFileNotFound,
// kInputPastEnd, ...), `line` the place number handed to ERRORREPORT.
struct DoorError : std::exception {
    int code;
    int line;
    std::string detail;  // for the developer's eyes (debug builds, tests); never shown to a caller
    DoorError(int code_, int line_, std::string detail_ = {}) : code(code_), line(line_), detail(std::move(detail_)) {}
    const char* what() const noexcept override { return "door run-time error"; }
};

// Thrown after DOOREXIT or ERRORREPORT has finished, so that every destructor runs and the
// terminal is restored on the way out; main returns `status` (0 orderly, 1 error, 2 start-up).
struct DoorEnd {
    int status;
};

}  // namespace varnelle
