// ruz: a command-line front end over the archive library, for building, inspecting and checking
// archives. "ruz --help" lists the commands and options.
#include <popt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "RuzCommands.h"

namespace {

using namespace RuzTool;

// The command part of the help is written by hand, while the options are printed from the popt
// table in main. A new or changed command therefore needs its text edited here as well as its
// entry in kCommands.
constexpr const char kUsage[] =
    "usage: ruz [options] COMMAND ARCHIVE [operands]\n"
    "\n"
    "Commands (names inside an archive may be written with \\ or /; they are shown with \\):\n"
    "  list ARCHIVE [FOLDER]          files with size, stored size, flags, compression, CRC-32 and MD5\n"
    "  extract ARCHIVE [NAME|FOLDER]  one file, the files below a folder, or every file, into -o DIR\n"
    "                                 (default: the current folder, which it names)\n"
    "  verify ARCHIVE                 reads every file back (sector checksums, CRC-32, MD5 of the\n"
    "                                 attributes), the listed ones and the special files (listfile)\n"
    "                                 and (attributes), and checks both signatures\n"
    "  create ARCHIVE [FILE|FOLDER...] a new archive (-s sector size), with the files given\n"
    "  add ARCHIVE FILE|FOLDER...     adds files: a file by its name, a folder's files by their paths\n"
    "                                 below it; -c names the compression, -C the archive folder\n"
    "  delete ARCHIVE NAME...         removes files\n"
    "  mark ARCHIVE NAME...           adds delete markers, which hide the names in archives below\n"
    "  copy SOURCE TARGET NAME|FOLDER... copies files between archives (stored bytes as they are)\n"
    "  sign ARCHIVE -k KEYS           signs with the private keys of a key file: --weak, --strong or\n"
    "                                 both (the default); the strong signature binds the key file's\n"
    "                                 text, or the one -t gives (-t \"\" binds none)\n"
    "\n"
    "Exit status: 0 success, 1 failure or damage found, 2 wrong command line.\n";

// Pairs the word typed on the command line with the function that carries it out. All commands
// share one signature, so main can call any of them without knowing which it is.
struct Command {
    const char* name;
    int (*run)(const Options&, const Operands&);
};

// Names are matched whole and case-sensitively, so "List" or "ext" finds nothing. The order of
// entries has no effect as long as the names stay distinct.
constexpr Command kCommands[] = {
    {"list", List},
    {"extract", Extract},
    {"verify", Verify},
    {"create", Create},
    {"add", Add},
    {"delete", Delete},
    {"mark", Mark},
    {"copy", Copy},
    {"sign", Sign},
};

// Needs a live context, since popt builds the option list from the table bound to it; call it
// before poptFreeContext.
void PrintHelp(poptContext context)
{
    std::fputs(kUsage, stdout);
    std::fputs("\nOptions:\n", stdout);
    poptPrintHelp(context, stdout, 0);
}

} // namespace

// The value popt answers for a string option, so that the parse loop sees each one.
constexpr int kStringOption = 1;

// Parses the options into locals, moves them into an Options, then takes the first remaining word
// as the command and passes the rest to it. The command's answer becomes the exit status.
int main(int argc, const char** argv)
{
    Options options;
    char* output = nullptr;
    char* keys = nullptr;
    char* text = nullptr;
    char* compression = nullptr;
    char* into = nullptr;
    // popt stores a POPT_ARG_NONE switch through an int pointer, so the bool members of Options
    // can't be bound directly. These ints stand in and are converted after parsing.
    int help = 0;
    int version = 0;
    int verbose = 0;
    int single = 0;
    int replace = 0;
    int weak = 0;
    int strong = 0;
    // The entries hold addresses of the locals above and of two Options members, so those must
    // outlive the parsing. The option byte and the sector size are written straight into Options,
    // where their defaults stay if the option is absent; their ranges are not checked here.
    const poptOption table[] = {
        {"output", 'o', POPT_ARG_STRING, &output, kStringOption, "extract: the folder that receives the files", "DIR"},
        {"keys", 'k', POPT_ARG_STRING, &keys, kStringOption, "verify: the keys to check against; sign: the keys to sign with",
         "FILE"},
        {"text", 't', POPT_ARG_STRING, &text, kStringOption,
         "verify, sign: the text bound to the strong signature (default: the key file's)", "TEXT"},
        {"weak", 0, POPT_ARG_NONE, &weak, 0, "sign: the weak signature", nullptr},
        {"strong", 0, POPT_ARG_NONE, &strong, 0, "sign: the strong signature", nullptr},
        {"compression", 'c', POPT_ARG_STRING, &compression, kStringOption,
         "add: the compression types tried, comma separated (zlib, bzip2, lzma, sparse, sparse+zlib, "
         "sparse+bzip2), or none; default zlib", "TYPES"},
        {"option", 0, POPT_ARG_INT, &options.option, 0, "add: the option byte (zlib: 1 best, 2 fastest)", "N"},
        {"single", 0, POPT_ARG_NONE, &single, 0, "add: compress each file as one piece, not by sector", nullptr},
        {"into", 'C', POPT_ARG_STRING, &into, kStringOption, "add: the folder inside the archive", "FOLDER"},
        {"replace", 'r', POPT_ARG_NONE, &replace, 0, "create: write over a file; add, copy: replace files", nullptr},
        {"sector-size", 's', POPT_ARG_INT, &options.sectorSize, 0, "create: the sector size (default 4096)", "N"},
        {"verbose", 'v', POPT_ARG_NONE, &verbose, 0, "name every file handled", nullptr},
        {"help", 'h', POPT_ARG_NONE, &help, 0, "show this help", nullptr},
        {"version", 0, POPT_ARG_NONE, &version, 0, "show the tool's version", nullptr},
        POPT_TABLEEND,
    };
    poptContext context = poptGetContext("ruz", argc, argv, table, 0);
    // Starts as the usage error, so the branches for a missing or unknown command only print their
    // message and leave it alone.
    int status = kExitUsage;
    int result;
    // Each string option hands back a new copy at every occurrence, dropping the copy before: the
    // dropped copies of an option given twice are freed here.
    char** const strings[] = {&output, &keys, &text, &compression, &into};
    char* held[std::size(strings)] = {};
    while ((result = poptGetNextOpt(context)) > 0) {
        for (size_t i = 0; i < std::size(strings); ++i) {
            // A changed pointer marks a new copy. With "-o a -o b", the first pass holds a's copy;
            // the second sees b's, frees a's and holds b's. The old copy is still allocated when
            // the new one is made, so the two addresses can't coincide.
            if (*strings[i] != held[i]) {
                std::free(held[i]);
                held[i] = *strings[i];
            }
        }
    }
    // popt answers -1 when the options are used up and a lower number for an error, so -1 goes on
    // to the normal path. An error ends the run even if --help was also given.
    if (result < -1) {
        // The name of the bad option belongs to the context, so it is printed before the context
        // is freed.
        std::fprintf(stderr, "ruz: %s: %s\n", poptBadOption(context, POPT_BADOPTION_NOALIAS), poptStrerror(result));
        std::fputs("Try 'ruz --help'.\n", stderr);
        for (char** string : strings)
            std::free(*string);
        poptFreeContext(context);
        return kExitUsage;
    }
    options.output = output != nullptr ? output : ".";
    options.outputGiven = output != nullptr;
    options.keys = keys != nullptr ? keys : "";
    options.text = text != nullptr ? text : "";
    // Tests the pointer, not the length, so a text given without characters still counts as given
    // and stays distinct from no -t at all.
    options.textGiven = text != nullptr;
    options.verbose = verbose != 0;
    options.singleUnit = single != 0;
    options.replace = replace != 0;
    options.weak = weak != 0;
    options.strong = strong != 0;
    // Assigned only when given, so the default set in Options stands otherwise.
    if (compression != nullptr)
        options.compression = compression;
    options.into = into != nullptr ? into : "";

    // popt answers null when no words are left over, which the loop below accepts. The array
    // belongs to the context, so the words are copied into operands.
    const char** arguments = poptGetArgs(context);
    Operands operands;
    for (const char** a = arguments; a != nullptr && *a != nullptr; ++a)
        operands.emplace_back(*a);
    // Help comes before version, and both come before any command: "ruz list --help" prints the
    // help and lists nothing.
    if (help) {
        PrintHelp(context);
        status = kExitSuccess;
    } else if (version) {
        std::fputs("ruz " TARNVALE_VERSION "\n", stdout);
        status = kExitSuccess;
    } else if (operands.empty()) {
        std::fputs("ruz: no command given. Try 'ruz --help'.\n", stderr);
    } else {
        const Command* command = nullptr;
        for (const Command& c : kCommands) {
            if (operands[0] == c.name)
                command = &c;
        }
        // Copied before the erase, which shifts the operands down. From "add", "a", "b" the name
        // keeps "add" for the messages, and the command receives "a", "b".
        const std::string name = operands[0];
        operands.erase(operands.begin());
        if (command == nullptr) {
            std::fprintf(stderr, "ruz: unknown command '%s'. Try 'ruz --help'.\n", name.c_str());
        } else {
            status = command->run(options, operands);
            // Adds the general hint for a command that rejects its operands. Other failures pass
            // through without a further message, as the commands report those themselves.
            if (status == kExitUsage)
                std::fprintf(stderr, "ruz: wrong operands for '%s'. Try 'ruz --help'.\n", name.c_str());
        }
    }
    // Options holds its own string copies, so the popt ones can go now; free accepts the null of
    // an option not given. The held array has the same pointers, and freeing it too would free
    // them twice.
    std::free(output);
    std::free(keys);
    std::free(text);
    std::free(compression);
    std::free(into);
    poptFreeContext(context);
    return status;
}
