// UninstallXMLUpdater.cpp - the echo of the old uninstall file with the install's changes.
#include "operations/uninstall/UninstallXMLUpdater.h"

#include "operations/uninstall/CreateUninstallData.h"

#include "engine/text/StringUtilities.h"

#include <cstring>

// Copies an uninstall file while it is parsed, leaving out removed objects and adding new ones.
// The constructor takes the changes from the conflict manager, so they must be planned before it
// runs. The parser's callbacks then share three fields: depth_ counts open elements, skipDepth_
// marks the level of a dropped one, and startTagOpen_ tells that a tag still lacks its end.
// Whatever is left in the added maps is written when the root ends.
UninstallXMLUpdater::UninstallXMLUpdater()
{
    ChangeList addedFiles, replacedFiles, addedFolders, replacedFolders;
    PathList removedFiles, removedFolders;
    ConflictManager::Get().CollectChanges(1, addedFiles, replacedFiles, removedFiles, addedFolders, replacedFolders,
                                          removedFolders);
    for (const PlannedChange& change : addedFiles)
        addedFiles_.emplace(change.path, change.uninstall);
    for (const PlannedChange& change : addedFolders)
        addedFolders_.emplace(change.path, change.uninstall);
    removedFiles_.insert(removedFiles.begin(), removedFiles.end());
    removedFolders_.insert(removedFolders.begin(), removedFolders.end());
}

Result UninstallXMLUpdater::Emit(std::string_view text)
{
    Result result;
    return Write(result, text);
}

Result UninstallXMLUpdater::CloseStartTag(std::string_view text)
{
    if (!startTagOpen_)
        return Result::Ok();
    startTagOpen_ = false;
    return Emit(text);
}

Result UninstallXMLUpdater::OnBegin()
{
    Result result;
    return WriteLine(result, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void UninstallXMLUpdater::MatchEntry(const std::string& path, const Paths& removed, Entries& added)
{
    if (removed.count(path) != 0)
        skipDepth_ = depth_;
    // Taken off whether or not the entry is dropped, so that what remains is what the source does
    // not list.
    added.erase(path);
}

Result UninstallXMLUpdater::StartElement(const char* name, const char** attributes)
{
    // Closes the parent's tag even if this element is then dropped, so a parent whose sole child
    // goes ends as "</x>", not in the short form.
    Result result = CloseStartTag(">");
    const bool isFile = std::strcmp(name, "uninstall_file") == 0;
    // Entries inside a dropped element go with it; matching one there would end the drop early.
    if (depth_ < skipDepth_ && (isFile || std::strcmp(name, "uninstall_folder") == 0)) {
        for (const char** each = attributes; each[0] != nullptr && each[1] != nullptr; each += 2) {
            if (std::strcmp(each[0], "path") != 0 || each[1][0] == '\0')
                continue;
            const std::string path = ToNativePath(each[1]);
            if (isFile)
                MatchEntry(path, removedFiles_, addedFiles_);
            else
                MatchEntry(path, removedFolders_, addedFolders_);
            break;
        }
    }
    // Tested again because MatchEntry may just have set skipDepth_ to this depth. A removed entry
    // at depth 1 sets it to 1, and 1 < 1 keeps its tag from being written.
    if (depth_ < skipDepth_) {
        std::string tag = "<";
        tag += name;
        for (const char** each = attributes; each[0] != nullptr && each[1] != nullptr; each += 2)
            tag.append(" ").append(each[0]).append("=\"").append(HtmlEscape(each[1])).append("\"");
        result.KeepWorst(Emit(tag));
        startTagOpen_ = true;
    }
    // Dropped elements are counted too, or EndElement could not tell where the drop ends.
    ++depth_;
    return result;
}

Result UninstallXMLUpdater::CharacterData(const char* text, int length)
{
    if (depth_ >= skipDepth_)
        return Result::Ok();
    Result result = CloseStartTag(">");
    result.KeepWorst(Emit(HtmlEscape(std::string_view(text, static_cast<size_t>(length)))));
    return result;
}

Result UninstallXMLUpdater::EndElement(const char* name)
{
    const uint32_t depth = --depth_;
    if (depth >= skipDepth_) {
        // The dropped element itself has ended: with skipDepth_ at 1, a child ends at depth 2 and
        // the entry at 1, and copying resumes after it.
        if (depth == skipDepth_)
            skipDepth_ = kNotSkipping;
        return Result::Ok();
    }
    if (depth == 0) {
        // The line break is written only for a root without content, so that the first new entry
        // starts on its own line.
        Result result = CloseStartTag(">\r\n");
        result.KeepWorst(WriteUninstallObjectLines(*this, ToChangeList(addedFiles_), ToChangeList(addedFolders_)));
        result.KeepWorst(Emit(std::string("</") + name + ">"));
        return result;
    }
    // A tag still open here had neither text nor a child.
    if (startTagOpen_)
        return CloseStartTag(" />");
    return Emit(std::string("</") + name + ">");
}

ChangeList UninstallXMLUpdater::ToChangeList(const Entries& entries)
{
    ChangeList list;
    list.reserve(entries.size());
    // The map's order carries over, so new entries are written in ascending order of path.
    for (const auto& [path, uninstall] : entries)
        list.push_back({path, uninstall});
    return list;
}
