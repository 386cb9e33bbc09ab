// XMLParser.cpp - expat fed in chunks from IO units or from memory, its callbacks forwarded to hooks.
#include "engine/script/XMLParser.h"

#include "engine/files/InstallerFile.h"
#include "engine/base/MessageFormatting.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/File.h"

#include <expat.h>

#include <algorithm>
#include <string>

namespace {

// The one error text for the three expat failures of InternalLoad: no handle, no buffer, bad XML.
// A line of 0 goes with the first, where nothing has been parsed yet.
Result ExpatError(XML_Error code, uint32_t line, const std::string& native)
{
    return Result::Error(Localize("Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)",
                                  XML_ErrorString(code), static_cast<unsigned>(line), native.c_str()));
}

} // namespace

// Expat returns null when it cannot allocate. A constructor has no result to return, so the null
// handle is kept and Begin reports it at the first load.
XMLParser::XMLParser() : parser_(XML_ParserCreate(nullptr)) {}

uint32_t XMLParser::GetCurrentLine() const
{
    return parser_ != nullptr ? static_cast<uint32_t>(XML_GetCurrentLineNumber(parser_)) : 0u;
}

XMLParser::~XMLParser()
{
    if (parser_ != nullptr)
        XML_ParserFree(parser_);
}

// A reset drops the handlers and the user data along with the parse state, so they are all set
// again for each document. kept_ is left alone: what an earlier step merged, such as the open
// result, still counts.
bool XMLParser::Begin()
{
    if (parser_ == nullptr || !XML_ParserReset(parser_, nullptr))
        return false;
    // Expat hands this pointer back as the first argument of each callback, which is how the
    // static functions find their object.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser_, OnCharacterData);
    // No external entity handler is installed and parameter entities are never parsed, so nothing but
    // the document's own bytes is ever read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    return true;
}

// The hook's result is merged and nothing more: the parser is not stopped, so a subclass that has
// returned an error still gets the events that follow and must cope with them.
void XMLParser::OnStartElement(void* parser, const char* name, const char** attributes)
{
    auto* self = static_cast<XMLParser*>(parser);
    self->Merge(self->StartElement(name, attributes));
}

void XMLParser::OnCharacterData(void* parser, const char* text, int length)
{
    auto* self = static_cast<XMLParser*>(parser);
    self->Merge(self->CharacterData(text, length));
}

void XMLParser::OnEndElement(void* parser, const char* name)
{
    auto* self = static_cast<XMLParser*>(parser);
    self->Merge(self->EndElement(name));
}

// Call it right after the failed open, while the last error is still that open's. The damage is
// asked for only when the error is "file not found": with damage 0 the document is simply missing,
// with any other value it may be hidden. Every other error counts as unreadable at once.
void XMLParser::NoteArchiveOpenFailure(ArchiveHandle archive)
{
    uint32_t damage = 0;
    unreadable_ = Tarnvale::KFileGetLastError() != Tarnvale::KFILE_ERROR_FILE_NOT_FOUND ||
                  (Tarnvale::KFileGetArchiveDamage(archive, &damage) && damage != 0);
}

Result XMLParser::InternalLoad(Tarnvale::IOUnit* unit, std::string_view name)
{
    const std::string native = ToNativePath(name);
    unreadable_ = false;
    int64_t size = 0;
    // A negative size has to stop here: -1 would pass below as a final chunk and turn into
    // 4294967295 when cast to unsigned.
    if (!unit->GetSize(&size) || size < 0) {
        unreadable_ = true;
        return Result::Error(Localize("{Error%dGettingSizeOf%s} (XMLParser::InternalLoad)", 0, native.c_str()));
    }
    // With no handle there is no expat error code to ask for, so the code is supplied by hand.
    if (!Begin())
        return ExpatError(XML_ERROR_NO_MEMORY, 0, native);
    Merge(OnBegin());

    for (int64_t offset = 0;; offset += kChunkSize) {
        const int64_t remaining = size - offset;
        // A size of 0x20000 is one final chunk, 0x20001 is a full chunk and then a final one of 1
        // byte. Size 0 gives one final chunk of no bytes, which expat rejects because the document
        // has no root element.
        const bool final = remaining <= int64_t(kChunkSize);
        const uint32_t chunk = final ? static_cast<uint32_t>(remaining) : kChunkSize;
        // An empty final chunk still needs a buffer: expat parses only what it handed out.
        void* buffer = XML_GetBuffer(parser_, static_cast<int>(std::max<uint32_t>(chunk, 1)));
        if (buffer == nullptr)
            return ExpatError(XML_GetErrorCode(parser_), GetCurrentLine(), native);
        if (chunk > 0 && !unit->Read(buffer, offset, chunk, nullptr)) {
            unreadable_ = true;
            return Result::Error(Localize("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (XMLParser::InternalLoad)",
                                          0, native.c_str(), GetPathRoot(native).c_str()));
        }
        // The element and text hooks run inside this call. The final flag makes expat check that
        // the document is complete, so a truncated one fails here and OnEnd does not run.
        if (XML_ParseBuffer(parser_, static_cast<int>(chunk), final) != XML_STATUS_OK)
            return ExpatError(XML_GetErrorCode(parser_), GetCurrentLine(), native);
        if (final)
            break;
    }
    Merge(OnEnd());
    return kept_;
}

Result XMLParser::LoadXMLFromArchive(ArchiveHandle archive, std::string_view name)
{
    RUZFile file;
    Result open;
    // An open result short of an error stays in kept_ and becomes part of what InternalLoad
    // returns.
    Merge(file.OpenFromArchive(open, name, archive));
    if (kept_.IsError()) {
        NoteArchiveOpenFailure(archive);
        return kept_;
    }
    return InternalLoad(file.GetUnit(), name);
}

Result XMLParser::LoadXMLFromFile(std::string_view path, std::string_view ownerFolder)
{
    InstallerFile file;
    Result open;
    // Cleared here as well as in InternalLoad, because the returns below come before that call.
    unreadable_ = false;
    Merge(file.Open(open, path));
    if (kept_.IsError())
        return kept_;
    std::string owner;
    // The owner is asked of the file already open, not of the path, so the file that is judged is
    // the same one that is read.
    if (!ownerFolder.empty() &&
        !Tarnvale::File::IsOwnedByFolderOwnerOrUser(file.GetUnit()->GetFile(), std::string(ownerFolder).c_str(), &owner))
        return Result::Error(Localize(
            (KeyOrDefault("File%sOf%sIsNotReadAsMissing",
                          "The file %s is not read: it belongs to %s, neither the game folder's owner nor this user, "
                          "so it counts as missing and is left as it was.") +
             " (XMLParser::LoadXMLFromFile)")
                .c_str(),
            ToNativePath(path).c_str(), owner.empty() ? "an unknown user" : owner.c_str()));
    return InternalLoad(file.GetUnit(), path);
}

Result XMLParser::LoadUnpackedXML(ArchiveHandle archive, std::string_view name, bool missingIsSuccess)
{
    const std::string resolved = ResolveUnpackName(archive, name);
    RUZFile file;
    // The open result replaces the kept one.
    file.OpenFromArchive(kept_, resolved, archive);
    if (kept_.IsError()) {
        NoteArchiveOpenFailure(archive);
        // missingIsSuccess covers any failure to open, a damaged entry included; SourceUnreadable
        // still tells the two apart.
        return missingIsSuccess ? Result::Ok() : kept_;
    }
    // An XML or read error is merged with the hook results here, while the other loaders return it
    // alone.
    Merge(InternalLoad(file.GetUnit(), resolved));
    return kept_;
}

Result XMLParser::LoadXMLFromMemory(const void* data, uint32_t length)
{
    unreadable_ = false;
    if (!Begin())
        return Result::Error(Localize("Expat: %s at line %u. {ContactTechSupport} (XMLParser::LoadXMLFromMemory)",
                                      XML_ErrorString(XML_ERROR_NO_MEMORY), 0u));
    Merge(OnBegin());
    // Handed over as one final piece; expat takes an int length, so a larger block goes in pieces.
    const char* bytes = static_cast<const char*>(data);
    uint32_t left = length;
    // The body runs at least once, so that a length of 0 still gives expat its final call and
    // yields an error. A length of 0x50000000 goes as 0x40000000 bytes, not final, then
    // 0x10000000, final.
    do {
        const uint32_t piece = std::min<uint32_t>(left, 0x40000000u);
        left -= piece;
        if (XML_Parse(parser_, bytes, static_cast<int>(piece), left == 0) != XML_STATUS_OK)
            return Result::Error(Localize("Expat: %s at line %u. {ContactTechSupport} (XMLParser::LoadXMLFromMemory)",
                                          XML_ErrorString(XML_GetErrorCode(parser_)),
                                          static_cast<unsigned>(GetCurrentLine())));
        bytes += piece;
    } while (left > 0);
    Merge(OnEnd());
    return kept_;
}
