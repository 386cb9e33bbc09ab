// The commands of the ruz tool. Each takes its operands as given on the command line (host paths for
// files outside archives, names inside archives with "\" or "/"), prints what it did or why it
// failed, and answers the process exit status.
#pragma once
#include <string>
#include <vector>

namespace RuzTool {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1, // an operation failed or the archive is damaged
    kExitUsage = 2,   // the command line is wrong
};

struct Options {
    std::string output = ".";  // extract: the folder that receives the files
    std::string keys;          // verify, sign: a key file
    std::string text;          // verify, sign: the text bound to the strong signature
    std::string compression;   // add: none, or the dispatcher's type names joined by "+"
    int level = -1;            // add: zlib level (option byte), -1 for the default
    bool singleUnit = false;   // add: one piece instead of sectors
    bool replace = false;      // add, copy: replace an existing file
    bool weak = false;         // sign: the weak signature
    bool strong = false;       // sign: the strong signature
    int sectorSize = 4096;     // create
    bool verbose = false;
};

using Operands = std::vector<std::string>;

int List(const Options& options, const Operands& operands);
int Extract(const Options& options, const Operands& operands);
int Verify(const Options& options, const Operands& operands);

} // namespace RuzTool
