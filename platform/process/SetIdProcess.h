// Whether this process runs with ids it was given at exec rather than the
// ones of the user who started it: a set-group-ID (or set-user-ID) program
// of the product's. Such a process holds what its user does not (the
// product's group), so it must not load code, reach buses or start programs
// through names its user chose, as a plain process may.
//
// The group is a credential, not a file right. The kernel records it when
// the program connects to a server of the product's, which admits it by
// it; every file the program, or a library beneath it, opens, creates,
// renames or reads is judged with its user's own rights. On Linux the ids a
// path is judged by are the file-system ids, which are each thread's own
// and which a new thread takes from the one that starts it: every program
// of ours therefore takes its user's file-system ids as its very first
// step, before any thread starts (SetIdStart.cpp, linked into every
// program), and the few product files that need the group are opened in a
// GroupFileRights scope, deliberately.
#pragma once

namespace OM {

// True when the kernel ran this program in secure-execution mode (the
// loader's AT_SECURE: a set-id bit applied at exec, or capabilities gained
// there) or the effective ids differ from the real ones now.
bool isSetIdProcess();

// Makes the calling thread's file-system ids the real ones (the user's who
// started the program), and checks that they are. False when they could not
// be taken. Safe at any point of a process's life, also before the C++
// runtime is set up: it makes system calls only.
bool takeTheUsersFileRights();

// Whether the calling thread's file-system ids are the real ones.
bool holdsTheUsersFileRights();

// The group's file rights on the calling thread for as long as the scope
// lives: its file-system gid becomes the effective gid (the product's group,
// in a set-group-ID program) and the user's again when it ends. Only for a
// deliberate operation on one of the product's files that need the group
// (the machine-wide lock's folder), by descriptor and never through a link;
// nothing in the scope may start a thread or call code that names paths the
// user chose. In a process without a set-group-ID bit it changes nothing.
class GroupFileRights {
public:
    GroupFileRights();
    ~GroupFileRights();
    GroupFileRights(const GroupFileRights&) = delete;
    GroupFileRights& operator=(const GroupFileRights&) = delete;

    // The thread's file-system gid is the effective gid now.
    bool ok() const { return m_ok; }

private:
    unsigned m_previous;
    bool m_ok;
};

} // namespace OM
