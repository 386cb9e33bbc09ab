// XMLParser.h - the base of the installer's XML readers: one expat parser fed from an archived file,
// a disk file, the install data's unpack folder or memory, with every expat event turned into a
// virtual hook and the worst hook result kept.
#pragma once

#include "engine/base/RUZArchive.h"
#include "engine/base/Result.h"

#include <cstdint>
#include <string_view>

struct XML_ParserStruct;

namespace Tarnvale {
class IOUnit;
}

// A subclass object loads one document with one loader and reads the returned Result. Hook results
// are merged into the kept result by the Result rule (a tie keeps the newer message) and never stop
// the parse. Texts given to hooks are expat's: UTF-8, entities and character references resolved.
// External entities are never loaded: the document's own bytes are all that is read.
class XMLParser {
public:
    XMLParser();
    virtual ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Called once before the first byte of a document.
    virtual Result OnBegin() = 0;
    // attributes: null-terminated, name and value alternating, in document order.
    virtual Result StartElement(const char* name, const char** attributes) = 0;
    // A run of character data, not null-terminated; one text node may come in several runs.
    virtual Result CharacterData(const char* text, int length) = 0;
    virtual Result EndElement(const char* name) = 0;
    // Called once after the last byte was parsed without an XML error.
    virtual Result OnEnd() = 0;

    // Parses the whole content of an open unit in chunks of 0x20000 bytes read straight into expat's
    // buffer. The name serves only in messages. A failure to size or read the unit and an XML error
    // are returned as they are, without the hook results.
    Result InternalLoad(Tarnvale::IOUnit* unit, std::string_view name);
    Result LoadXMLFromArchive(ArchiveHandle archive, std::string_view name);
    // With `ownerFolder`, the opened file is read only when it belongs to that folder's owner or to
    // the user who runs the program (File::IsOwnedByFolderOwnerOrUser): a file that another user put in
    // its place, or a link to another user's, is an ERROR that names it and is not read.
    Result LoadXMLFromFile(std::string_view path, std::string_view ownerFolder = {});
    // The name in the unpack folder of the install data (the language's own file first); with
    // missingIsSuccess, a file that cannot be opened is a SUCCESS and no hook runs.
    Result LoadUnpackedXML(ArchiveHandle archive, std::string_view name, bool missingIsSuccess);
    Result LoadXMLFromMemory(const void* data, uint32_t length);
    // After a failed load: whether the document's bytes could not be had from a file that is there (a
    // damaged archive entry, a failed read), rather than the document being missing or not well-formed.
    bool SourceUnreadable() const { return unreadable_; }

    static constexpr uint32_t kChunkSize = 0x20000;

protected:
    // Expat's current line: in a hook, the line of the tag being handled.
    uint32_t GetCurrentLine() const;

private:
    // Resets the expat handle for a new document and installs the handlers; false when there is no
    // handle (expat could not allocate one).
    bool Begin();
    void Merge(const Result& hook) { kept_.KeepWorst(hook); }
    // After an archived document failed to open: unreadable unless the archive has no such file and
    // its tables are intact (damaged ones can hide the file).
    void NoteArchiveOpenFailure(ArchiveHandle archive);

    static void OnStartElement(void* parser, const char* name, const char** attributes);
    static void OnCharacterData(void* parser, const char* text, int length);
    static void OnEndElement(void* parser, const char* name);

    XML_ParserStruct* parser_;
    Result kept_;
    bool unreadable_ = false;
};
