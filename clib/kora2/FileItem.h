// A singly linked list of file names, each held both wide and as UTF-8.
#pragma once

namespace OMKora2 {

struct FileItem {
    wchar_t* wideName = nullptr;
    char* name = nullptr;
    FileItem* next = nullptr;
    bool isDirectory = false;
};

// A new item owning copies of the names; a missing one is converted from the
// other. Null when allocation fails or both names are null.
FileItem* FileItemCreate(const wchar_t* wideName, const char* name);
// Frees the whole chain; returns how many items it freed.
int FileItemDelete(FileItem* head);

} // namespace OMKora2
