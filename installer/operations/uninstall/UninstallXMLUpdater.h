// UninstallXMLUpdater.h - rewrites an uninstall description file for the changes of this install: an
// XML reader that echoes what it reads into its own text writer.
//
// The output keeps the source's elements, attributes, order and text (values escaped again), except
// that an uninstall_file or uninstall_folder entry of a removed object is dropped with everything in
// it, an element without content takes the short form "<x />", and the added objects that the source
// does not list yet stand as new entries just before the root's end tag. The source's declaration,
// comments and processing instructions are not copied; a fresh declaration opens the output.
#pragma once

#include "engine/files/LineWriter.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/script/XMLParser.h"

#include "system/string/String.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Load a document with one of XMLParser's loaders while no file is open: the whole rewritten text
// stays in the writer's buffer. Then Create the output and Close, which writes it in one piece.
class UninstallXMLUpdater : public XMLParser, public LineWriter {
public:
    // Takes the net changes of all passes from the conflict manager.
    UninstallXMLUpdater();

    Result OnBegin() override;
    Result StartElement(const char* name, const char** attributes) override;
    Result CharacterData(const char* text, int length) override;
    Result EndElement(const char* name) override;
    Result OnEnd() override { return Result::Ok(); }

private:
    using Entries = std::map<std::string, const UninstallInfo*, Tarnvale::String::LessI>;
    using Paths = std::set<std::string, Tarnvale::String::LessI>;
    static constexpr uint32_t kNotSkipping = 0xFFFFFFFF;

    // Writes the text when a start tag is still open, and marks it closed.
    Result CloseStartTag(std::string_view text);
    Result Emit(std::string_view text);
    // An entry's path: drops the entry when its object is removed, and takes it off the added ones.
    void MatchEntry(const std::string& path, const Paths& removed, Entries& added);
    static ChangeList ToChangeList(const Entries& entries);

    bool startTagOpen_ = false;
    uint32_t skipDepth_ = kNotSkipping;
    uint32_t depth_ = 0;
    Entries addedFiles_;
    Paths removedFiles_;
    Entries addedFolders_;
    Paths removedFolders_;
};
