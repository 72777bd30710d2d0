// Windows backend of the file operations.
#include "platform/platform.h"
#include "platform/file_beside.h"
#include "platform/file_buffer.h"
#include "platform/file_faults.h"
#include "platform/file_reader.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// An open file being written: its handle and a buffer of bytes not yet handed to WriteFile. It is
// made with malloc by plat_file_create_beside or plat_file_open_append and freed by
// plat_file_close, whatever close answers.
struct plat_file {
    HANDLE handle;
    file_buffer buffer;
};

// The system's code behind the last PLAT_FILE_OTHER, read through plat_file_error; a cause that
// maps to a named result leaves the earlier code in place.
static int last_error;

// The cause of the system's error; path, when given, is the file the failed
// operation was about, so that a folder in its place is told apart from a
// refused permission.
static plat_file_result cause_of(DWORD error, const char *path)
{
    // Disk-full errors become PLAT_FILE_FULL; denied access becomes PLAT_FILE_IS_FOLDER only when
    // a path is given and it names a folder, else PLAT_FILE_DENIED; errors of a missing folder on
    // the path become PLAT_FILE_NO_FOLDER.
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return PLAT_FILE_FULL;
    case ERROR_ACCESS_DENIED:
        if (path != NULL && plat_path_kind(path) == PLAT_PATH_FOLDER)
            return PLAT_FILE_IS_FOLDER;
        return PLAT_FILE_DENIED;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED: return PLAT_FILE_DENIED;
    case ERROR_WRITE_PROTECT: return PLAT_FILE_READ_ONLY_MEDIUM;
    case ERROR_CANT_RESOLVE_FILENAME: return PLAT_FILE_LINK_LOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return PLAT_FILE_NO_MEMORY;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return PLAT_FILE_NO_FOLDER;
    // Only an error the switch does not name is recorded, so plat_file_error tells the system's
    // code just for PLAT_FILE_OTHER.
    default: last_error = (int)error; return PLAT_FILE_OTHER;
    }
}

int plat_file_error(void)
{
    return last_error;
}

// A new file of that name, or why not (a name that is taken is tried again).
static new_file_attempt make_new_file(const char *name, plat_file *file, plat_file_result *failure)
{
    // CREATE_NEW fails when the name exists, so an existing file is never overwritten; a share
    // mode of 0 keeps anyone else from opening it while it is written.
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle != INVALID_HANDLE_VALUE) {
        file->handle = handle;
        return NEW_FILE_MADE;
    }
    DWORD error = GetLastError();
    *failure = cause_of(error, NULL);
    // Both codes for an existing name answer NEW_FILE_NAME_TAKEN, so file_create_beside tries
    // another name; any other error ends the attempt with *failure as its cause.
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NEW_FILE_NAME_TAKEN : NEW_FILE_FAILED;
}

plat_file *plat_file_create_beside(const char *path, char *name, size_t size, plat_file_result *failure)
{
    // A failure planned for creation is answered before anything is allocated or made.
    plat_file_result planned = planned_failure(PLAT_FILE_CREATE);
    if (planned != PLAT_FILE_OK) {
        *failure = planned;
        return NULL;
    }
    plat_file *file = static_cast<plat_file *>(malloc(sizeof(plat_file)));
    if (file == NULL) {
        *failure = cause_of(ERROR_NOT_ENOUGH_MEMORY, NULL);
        return NULL;
    }
    // The process number goes into the new name so that processes saving the same file pick
    // different names. A name too long for the buffer is reported with the cause of
    // ERROR_FILENAME_EXCED_RANGE, which the switch does not name: PLAT_FILE_OTHER.
    if (!file_create_beside(path, (unsigned long)GetCurrentProcessId(), name, size, make_new_file, file,
                            cause_of(ERROR_FILENAME_EXCED_RANGE, NULL), failure)) {
        free(file);
        return NULL;
    }
    // The buffer starts empty and without a cause; only here and in plat_file_open_append are
    // these fields set.
    file->buffer.used = 0;
    file->buffer.cause = PLAT_FILE_OK;
    return file;
}

// Writes the buffered bytes. 0 or the cause.
static plat_file_result drain(void *opaque)
{
    plat_file *file = static_cast<plat_file *>(opaque);
    size_t done = 0;
    // WriteFile may take fewer bytes than asked, so the rest is written again: with 10 buffered
    // and 4 written, the next call is given the other 6.
    while (done < file->buffer.used) {
        DWORD written = 0;
        if (!WriteFile(file->handle, file->buffer.bytes + done, (DWORD)(file->buffer.used - done), &written, NULL)) {
            file->buffer.cause = cause_of(GetLastError(), NULL);
            return file->buffer.cause;
        }
        // A write that takes nothing counts as a full disk; without this the loop would never end.
        if (written == 0) {
            file->buffer.cause = PLAT_FILE_FULL;
            return file->buffer.cause;
        }
        done += written;
    }
    // The buffer is emptied only once every byte is written; on a failure its bytes and the cause
    // stay in it.
    file->buffer.used = 0;
    return PLAT_FILE_OK;
}

plat_file_result plat_file_write(plat_file *file, const void *bytes, size_t length)
{
    return file_buffer_add(&file->buffer, planned_failure(PLAT_FILE_WRITE), bytes, length, drain, file);
}

plat_file_result plat_file_close(plat_file *file)
{
    // The buffered bytes are written, then FlushFileBuffers puts them on the disk before the
    // handle closes, so a plat_file_replace that follows moves a complete file. The first cause is
    // kept, and the handle is closed even after a failure.
    plat_file_result cause = file_buffer_flush(&file->buffer, planned_failure(PLAT_FILE_CLOSE), drain, file);
    if (cause == PLAT_FILE_OK && !FlushFileBuffers(file->handle))
        cause = cause_of(GetLastError(), NULL);
    if (!CloseHandle(file->handle) && cause == PLAT_FILE_OK)
        cause = cause_of(GetLastError(), NULL);
    free(file);
    return cause;
}

plat_file *plat_file_open_append(const char *path, plat_file_result *failure)
{
    plat_file_result planned = planned_failure(PLAT_FILE_CREATE);
    if (planned != PLAT_FILE_OK) {
        *failure = planned;
        return NULL;
    }
    // FILE_APPEND_DATA makes each write land at the file's end; OPEN_ALWAYS makes the file when it
    // is missing; others may still read and write it meanwhile.
    HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        *failure = cause_of(GetLastError(), path);
        return NULL;
    }
    // A device or a pipe opened by this name is refused, so that appends go only to a file on a
    // disk.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        *failure = PLAT_FILE_NOT_REGULAR;
        return NULL;
    }
    plat_file *file = static_cast<plat_file *>(malloc(sizeof(plat_file)));
    if (file == NULL) {
        CloseHandle(handle);
        *failure = PLAT_FILE_NO_MEMORY;
        return NULL;
    }
    file->handle = handle;
    file->buffer.used = 0;
    file->buffer.cause = PLAT_FILE_OK;
    return file;
}

plat_file_result plat_file_flush(plat_file *file)
{
    return file_buffer_flush(&file->buffer, PLAT_FILE_OK, drain, file);
}

plat_file_result plat_file_replace(const char *from, const char *to)
{
    plat_file_result planned = planned_failure(PLAT_FILE_REPLACE);
    if (planned != PLAT_FILE_OK)
        return planned;
    // MOVEFILE_REPLACE_EXISTING lets the new file take the place of the old one, and
    // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk; a failure is judged
    // against the target, so a folder there reads as PLAT_FILE_IS_FOLDER.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return PLAT_FILE_OK;
    return cause_of(GetLastError(), to);
}

plat_file_result plat_file_remove(const char *path)
{
    plat_file_result planned = planned_failure(PLAT_FILE_REMOVE);
    if (planned != PLAT_FILE_OK)
        return planned;
    if (DeleteFileA(path))
        return PLAT_FILE_OK;
    DWORD error = GetLastError();
    // A file that is already gone counts as removed, so removing a new file after a failed write
    // or replace never reports an error of its own.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return PLAT_FILE_OK;
    return cause_of(error, path);
}

plat_path_type plat_path_kind(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    // Any failure to read the attributes, not only a missing file, answers PLAT_PATH_NONE.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PLAT_PATH_NONE;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PLAT_PATH_FOLDER : PLAT_PATH_FILE;
}

plat_file_result plat_file_modified(const char *path, int64_t *time)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    *time = 0;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PLAT_FILE_MISSING
                                                                              : cause_of(error, path);
    }
    // FILETIME: 100 ns steps since 1601.
    *time = (int64_t)(((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime);
    return PLAT_FILE_OK;
}

// --- folder locks and listings ------------------------------------------------

struct plat_lock {
    HANDLE handle;
};

enum { LOCK_POLL_MS = 20 };
static const char LOCK_FILE_NAME[] = "_MAIN.LCK";

// A lock file that no one else may open while it is held, and that the
// system removes when its handle closes, also when the holder is killed.
plat_lock *plat_folder_lock(const char *folder, uint32_t wait_ms, plat_lock_result *failure, plat_file_result *cause)
{
    char path[MAX_PATH + 16];
    int length = snprintf(path, sizeof path, "%s\\%s", folder, LOCK_FILE_NAME);
    if (length < 0 || (size_t)length >= sizeof path) {
        *failure = PLAT_LOCK_FAILED;
        *cause = cause_of(ERROR_BAD_PATHNAME, NULL);
        return NULL;
    }
    uint32_t waited = 0;
    for (;;) {
        // With no sharing, a second open of the lock file fails while the first handle is held;
        // delete-on-close removes it when that handle closes.
        HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (handle != INVALID_HANDLE_VALUE) {
            plat_lock *lock = static_cast<plat_lock *>(malloc(sizeof(plat_lock)));
            if (lock == NULL) {
                CloseHandle(handle);
                *failure = PLAT_LOCK_FAILED;
                *cause = cause_of(ERROR_NOT_ENOUGH_MEMORY, NULL);
                return NULL;
            }
            lock->handle = handle;
            return lock;
        }
        DWORD error = GetLastError();
        // Only these two errors are taken as a lock held by someone else and tried again; any
        // other fails at once.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            *failure = PLAT_LOCK_FAILED;
            *cause = cause_of(error, folder);
            return NULL;
        }
        // With wait_ms 50 the file is tried after 0, 20, 40 and 60 ms of waiting, then
        // PLAT_LOCK_BUSY is answered; with wait_ms 0 it is tried once.
        if (waited >= wait_ms) {
            *failure = PLAT_LOCK_BUSY;
            *cause = PLAT_FILE_DENIED;
            return NULL;
        }
        Sleep(LOCK_POLL_MS);
        waited += LOCK_POLL_MS;
    }
}

void plat_folder_unlock(plat_lock *lock)
{
    if (lock == NULL)
        return;
    CloseHandle(lock->handle);
    free(lock);
}

int plat_folder_each(const char *folder, void (*visit)(const char *name, void *context), void *context)
{
    char pattern[MAX_PATH + 4];
    int length = snprintf(pattern, sizeof pattern, "%s\\*", folder);
    if (length < 0 || (size_t)length >= sizeof pattern)
        return 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    // A folder with no entries for the pattern still counts as listed (1); any other failure, or a
    // path too long for the pattern, answers 0.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        // Only entries that are not folders are visited, which also leaves out "." and "..".
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            visit(found.cFileName, context);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return 1;
}

plat_file_result plat_folder_create(const char *path)
{
    if (CreateDirectoryA(path, NULL))
        return PLAT_FILE_OK;
    DWORD error = GetLastError();
    // An existing name is success only when it is a folder; a file in its place is
    // PLAT_FILE_DENIED.
    if (error == ERROR_ALREADY_EXISTS)
        return plat_path_kind(path) == PLAT_PATH_FOLDER ? PLAT_FILE_OK : PLAT_FILE_DENIED;
    return cause_of(error, NULL);
}

// --- reading an input -------------------------------------------------------------------

// The cause of a failed look at or opening of a file to be read: a missing
// file is not a missing folder here, and neither is a missing folder on its
// path (Windows does not tell that from a file on it): the file is not there.
static plat_file_result read_cause(DWORD error, const char *path)
{
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return PLAT_FILE_MISSING;
    // What is there but cannot be looked at or opened as a file at all: Wine
    // answers so for a Unix named pipe or device (also through a link).
    if (error == ERROR_INVALID_PARAMETER)
        return PLAT_FILE_NOT_REGULAR;
    return cause_of(error, path);
}

// One ReadFile counts its bytes in a DWORD, so larger reads are asked for in parts of at most 1
// GiB.
static const size_t READ_PART_MAX = 1u << 30;  // bytes asked of one ReadFile

static plat_file_result read_part(void *file, char *bytes, size_t size, size_t *got)
{
    HANDLE handle = *static_cast<HANDLE *>(file);
    DWORD count = 0;
    if (!ReadFile(handle, bytes, (DWORD)(size < READ_PART_MAX ? size : READ_PART_MAX), &count, NULL))
        return cause_of(GetLastError(), NULL);
    *got = count;
    return PLAT_FILE_OK;
}

plat_file_result plat_file_read_whole(const char *path, uint64_t limit, size_t room, char **bytes, uint64_t *length)
{
    *bytes = NULL;
    *length = 0;
    plat_file_result planned = planned_failure(PLAT_FILE_READ);
    if (planned != PLAT_FILE_OK)
        return planned;
    // A folder is told from a file before any open, so it answers PLAT_FILE_IS_FOLDER instead of
    // an error of the open.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return read_cause(GetLastError(), path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PLAT_FILE_IS_FOLDER;
    // Sharing read, write and delete lets other programs keep using the file while it is read.
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return read_cause(GetLastError(), path);
    // Only a file on a disk is read: a pipe or a character device (NUL, CON,
    // a serial port) could wait for ever or never end.
    plat_file_result kind = PLAT_FILE_OK;
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        kind = PLAT_FILE_NOT_REGULAR;
    else if (!GetFileSizeEx(handle, &size))
        kind = cause_of(GetLastError(), NULL);
    // The size is used only when GetFileSizeEx answered, since kind stays PLAT_FILE_OK only then;
    // file_read_all is given it with the caller's limit and room.
    if (kind == PLAT_FILE_OK)
        kind = file_read_all(&handle, read_part, (uint64_t)size.QuadPart, limit, room, bytes, length);
    // The handle is closed on every path once it is open, whatever the read answered.
    CloseHandle(handle);
    return kind;
}
