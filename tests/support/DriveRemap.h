// Drive C: of the file interface moved onto a test's own folder, for Windows, where C: is the system's
// drive and no other letter can be given to a folder of one process alone.
//
// A file stack layer, pushed over the platform's stack, rewrites every path of the form "C:..." to the
// same path below the folder, and the folder back to "C:" in the paths the stack answers (the working
// directory, absolute paths). The system's temporary folder lies on C: too: paths inside it pass
// unchanged, as do the paths the stack below hands back up through the top (a copy's files, a tree's
// entries), which are already inside the test's folder.
#pragma once

#include "system/file/File.h"
#include "system/file/FileStacks.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace TarnvaleTest {

class DriveRemap {
public:
    // Pushes the layer; `folder` is the folder's full Windows path.
    static bool Push(const std::string& folder)
    {
        State& state = GetState();
        Retarget(folder);
        std::error_code ignored;
        state.systemTemp = std::filesystem::temp_directory_path(ignored).string();
        state.layer = Tarnvale::File::PushStack(Template());
        return state.layer != nullptr;
    }

    // Moves the layer's C: onto another folder (a child process working in its parent's folder).
    static void Retarget(const std::string& folder)
    {
        State& state = GetState();
        state.root = folder;
        while (!state.root.empty() && (state.root.back() == '\\' || state.root.back() == '/'))
            state.root.pop_back();
    }

    static void Pop()
    {
        State& state = GetState();
        if (state.layer != nullptr)
            Tarnvale::File::PopStack(state.layer);
        state.layer = nullptr;
    }

private:
    struct State {
        std::string root;
        std::string systemTemp;
        Tarnvale::FileStack* layer = nullptr;
    };

    static State& GetState()
    {
        static State state;
        return state;
    }

    static bool StartsWithI(const std::string& text, const std::string& prefix)
    {
        return text.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)) ||
                          ((a == '/' || a == '\\') && (b == '/' || b == '\\'));
               });
    }

    // "C:\x" -> "<root>\x"; anything else unchanged.
    static bool Map(const char* path, std::string* mapped)
    {
        const State& state = GetState();
        if (path == nullptr || (path[0] != 'C' && path[0] != 'c') || path[1] != ':')
            return false;
        std::string text(path);
        if (StartsWithI(text, state.systemTemp) || StartsWithI(text, state.root))
            return false;
        const char* rest = path + 2;
        if (*rest != '\0' && *rest != '\\' && *rest != '/')
            *mapped = state.root + "\\" + rest; // "C:name": relative to the drive's root here
        else
            *mapped = state.root + rest;
        return true;
    }

    // "<root>\x" -> "C:\x" in an answered text, with the separators the text uses.
    static void Unmap(char* text, int32_t capacity)
    {
        const State& state = GetState();
        if (text == nullptr || !StartsWithI(text, state.root))
            return;
        std::string rest(text + state.root.size());
        std::string result = "C:" + (rest.empty() ? std::string(std::strchr(text, '/') ? "/" : "\\") : rest);
        if (result.size() < static_cast<size_t>(capacity))
            std::memcpy(text, result.c_str(), result.size() + 1);
    }

    struct Listing {
        const char* given;
        void* user;
        Tarnvale::DirectoryCallback callback;
    };

    static bool Report(const Tarnvale::DirectoryEntry& entry)
    {
        auto* listing = static_cast<Listing*>(entry.user);
        return listing->callback(Tarnvale::DirectoryEntry{listing->given, entry.name, listing->user, entry.isDirectory});
    }

    static bool Forward(Tarnvale::FileStack* stack, Tarnvale::FileRequest* request)
    {
        const char* path = request->path;
        const char* path2 = request->path2;
        std::string mapped;
        std::string mapped2;
        if (Map(path, &mapped))
            request->path = mapped.c_str();
        if (Map(path2, &mapped2))
            request->path2 = mapped2.c_str();
        Listing listing{path, request->user, request->callback};
        bool listed = request->op == Tarnvale::kFileOpEnumerateDirectory && request->callback != nullptr;
        if (listed) {
            request->user = &listing;
            request->callback = Report;
        }
        bool result = Tarnvale::FileForward(stack, request);
        request->path = path;
        request->path2 = path2;
        if (listed) {
            request->user = listing.user;
            request->callback = listing.callback;
        }
        if (request->op == Tarnvale::kFileOpGetWorkingDirectory || request->op == Tarnvale::kFileOpMakeAbsolutePath)
            Unmap(request->text, request->textCapacity);
        return result;
    }

    static const Tarnvale::FileStack* Template()
    {
        static const Tarnvale::FileStack stack = Tarnvale::MakeFileStackTemplate(&stack, Forward);
        return &stack;
    }
};

} // namespace TarnvaleTest
