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
    bool outputGiven = false;  // extract: -o was given (else the current folder is named)
    std::string keys;          // verify, sign: a key file
    std::string text;          // verify, sign: the text bound to the strong signature
    bool textGiven = false;    // verify, sign: a text was given (else the key file's; "" binds none)
    std::string compression = "zlib";  // add: "none", or compression types tried, comma separated
    int option = 0;            // add: the option byte of each type (zlib: 1 best, 2 fastest, 0 default)
    std::string into;          // add: the archive folder that receives the files
    bool singleUnit = false;   // add: one piece instead of sectors
    bool replace = false;      // create: replace an existing archive; add, copy: an existing file
    bool weak = false;         // sign: the weak signature
    bool strong = false;       // sign: the strong signature
    int sectorSize = 4096;     // create
    bool verbose = false;
};

using Operands = std::vector<std::string>;

int List(const Options& options, const Operands& operands);
int Extract(const Options& options, const Operands& operands);
int Verify(const Options& options, const Operands& operands);
int Create(const Options& options, const Operands& operands);
int Add(const Options& options, const Operands& operands);
int Delete(const Options& options, const Operands& operands);
int Mark(const Options& options, const Operands& operands);
int Copy(const Options& options, const Operands& operands);
int Sign(const Options& options, const Operands& operands);

} // namespace RuzTool
