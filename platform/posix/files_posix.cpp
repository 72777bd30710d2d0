// Linux backend of the file operations.
#include "platform/platform.h"
#include "platform/file_beside.h"
#include "platform/file_buffer.h"
#include "platform/file_faults.h"
#include "platform/file_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries out the platform's file operations with POSIX calls on Linux: buffered writing to new
// files made beside a path and to append files, replacing and removing, queries of paths and
// times, folder locks and listings, and reading whole inputs. An operation that takes planned
// failures asks planned_failure first and returns that cause before touching the disk. cause_of
// maps system error numbers to plat_file_result causes and keeps the number of any cause it cannot
// map for plat_file_error. Written bytes gather in each plat_file's buffer and reach the
// descriptor through drain.
struct plat_file {
    int descriptor;
    file_buffer buffer;
};

// Only cause_of sets it, and only for a number it maps to PLAT_FILE_OTHER.
static int last_error;

static plat_file_result cause_of(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return PLAT_FILE_FULL;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EBUSY: return PLAT_FILE_DENIED;
    case ENOENT:
    // ENOTDIR means that a component of the path is not a folder; it is counted as a missing
    // folder.
    case ENOTDIR: return PLAT_FILE_NO_FOLDER;
    case EISDIR: return PLAT_FILE_IS_FOLDER;
    case EROFS: return PLAT_FILE_READ_ONLY_MEDIUM;
    case ELOOP: return PLAT_FILE_LINK_LOOP;
    case ENOMEM: return PLAT_FILE_NO_MEMORY;
    default: last_error = error; return PLAT_FILE_OTHER;
    }
}

int plat_file_error(void)
{
    return last_error;
}

// A new file of that name, or why not (a name that is taken is tried again).
static new_file_attempt make_new_file(const char *name, plat_file *file, plat_file_result *failure)
{
    // With O_EXCL, a name that already exists fails with EEXIST, so an existing file is never
    // opened.
    int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
        file->descriptor = descriptor;
        return NEW_FILE_MADE;
    }
    *failure = cause_of(errno);
    // EINTR is answered like EEXIST, as a name taken; *failure is written on every failing path.
    return errno == EEXIST || errno == EINTR ? NEW_FILE_NAME_TAKEN : NEW_FILE_FAILED;
}

plat_file *plat_file_create_beside(const char *path, char *name, size_t size, plat_file_result *failure)
{
    // A planned failure returns before anything is allocated or made.
    plat_file_result planned = planned_failure(PLAT_FILE_CREATE);
    if (planned != PLAT_FILE_OK) {
        *failure = planned;
        return NULL;
    }
    plat_file *file = static_cast<plat_file *>(malloc(sizeof(plat_file)));
    if (file == NULL) {
        *failure = cause_of(ENOMEM);
        return NULL;
    }
    if (!file_create_beside(path, (unsigned long)getpid(), name, size, make_new_file, file, cause_of(ENAMETOOLONG),
                            failure)) {
        free(file);
        return NULL;
    }
    // The buffer is set up only after the file is made, so a failed creation has only the record
    // to free.
    file->buffer.used = 0;
    file->buffer.cause = PLAT_FILE_OK;
    return file;
}

// Writes the buffered bytes. 0 or the cause.
static plat_file_result drain(void *opaque)
{
    plat_file *file = static_cast<plat_file *>(opaque);
    size_t done = 0;
    while (done < file->buffer.used) {
        // A short write leaves the rest for the next round; a write of zero bytes is taken as a
        // full disk.
        ssize_t written = write(file->descriptor, file->buffer.bytes + done, file->buffer.used - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            file->buffer.cause = cause_of(written < 0 ? errno : ENOSPC);
            return file->buffer.cause;
        }
        done += (size_t)written;
    }
    // Emptied only when every byte reached the descriptor, so after a failure the buffer still
    // holds the bytes.
    file->buffer.used = 0;
    return PLAT_FILE_OK;
}

plat_file_result plat_file_write(plat_file *file, const void *bytes, size_t length)
{
    return file_buffer_add(&file->buffer, planned_failure(PLAT_FILE_WRITE), bytes, length, drain, file);
}

plat_file_result plat_file_close(plat_file *file)
{
    plat_file_result cause = file_buffer_flush(&file->buffer, planned_failure(PLAT_FILE_CLOSE), drain, file);
    // fsync runs only when the flush succeeded; EINVAL, from a descriptor that cannot be
    // synchronised, is not a failure.
    if (cause == PLAT_FILE_OK && fsync(file->descriptor) != 0 && errno != EINVAL)
        cause = cause_of(errno);
    // The descriptor is closed and the record freed whatever happened before; the first cause
    // found is the one returned.
    if (close(file->descriptor) != 0 && cause == PLAT_FILE_OK && errno != EINTR)
        cause = cause_of(errno);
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
    // Without waiting: a named pipe with no reader must not hold the caller.
    int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *failure = errno == ENXIO ? PLAT_FILE_NOT_REGULAR : cause_of(errno);
        return NULL;
    }
    struct stat status;
    // A pipe that had a reader, or a device, opens without error and is refused here, after the
    // fact.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *failure = PLAT_FILE_NOT_REGULAR;
        close(descriptor);
        return NULL;
    }
    // Setting the flags to O_APPEND alone turns O_NONBLOCK off again for the writes.
    fcntl(descriptor, F_SETFL, O_APPEND);
    plat_file *file = static_cast<plat_file *>(malloc(sizeof(plat_file)));
    if (file == NULL) {
        close(descriptor);
        *failure = PLAT_FILE_NO_MEMORY;
        return NULL;
    }
    file->descriptor = descriptor;
    file->buffer.used = 0;
    file->buffer.cause = PLAT_FILE_OK;
    return file;
}

plat_file_result plat_file_flush(plat_file *file)
{
    // Passes PLAT_FILE_OK as the planned cause, so a flush never takes a planned failure.
    return file_buffer_flush(&file->buffer, PLAT_FILE_OK, drain, file);
}

plat_file_result plat_file_replace(const char *from, const char *to)
{
    plat_file_result planned = planned_failure(PLAT_FILE_REPLACE);
    if (planned != PLAT_FILE_OK)
        return planned;
    // rename acts on a link at to, not on what it names.
    return rename(from, to) == 0 ? PLAT_FILE_OK : cause_of(errno);
}

plat_file_result plat_file_remove(const char *path)
{
    plat_file_result planned = planned_failure(PLAT_FILE_REMOVE);
    if (planned != PLAT_FILE_OK)
        return planned;
    // A missing file, or a path through something that is not a folder, counts as already removed.
    if (unlink(path) == 0 || errno == ENOENT || errno == ENOTDIR)
        return PLAT_FILE_OK;
    // errno is saved before plat_path_kind, whose lstat may change it.
    int error = errno;
    // unlink answers EISDIR, or EPERM, for a folder.
    if (plat_path_kind(path) == PLAT_PATH_FOLDER)
        return PLAT_FILE_IS_FOLDER;
    return cause_of(error);
}

plat_path_type plat_path_kind(const char *path)
{
    struct stat status;
    // Any failure of lstat, not only a missing name, gives PLAT_PATH_NONE; a link, even one to a
    // folder, counts as a file.
    if (lstat(path, &status) != 0)
        return PLAT_PATH_NONE;
    return S_ISDIR(status.st_mode) ? PLAT_PATH_FOLDER : PLAT_PATH_FILE;
}

plat_file_result plat_file_modified(const char *path, int64_t *time)
{
    struct stat status;
    *time = 0;
    if (stat(path, &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PLAT_FILE_MISSING : cause_of(errno);
    *time = (int64_t)status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec;
    return PLAT_FILE_OK;
}

// --- folder locks and listings ------------------------------------------------

struct plat_lock {
    int descriptor;
};

enum { LOCK_POLL_MS = 20 };

// flock on the folder itself: no lock file to leave behind, and the lock goes
// with the descriptor when the holder dies.
plat_lock *plat_folder_lock(const char *folder, uint32_t wait_ms, plat_lock_result *failure, plat_file_result *cause)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        *failure = PLAT_LOCK_FAILED;
        *cause = cause_of(errno);
        return NULL;
    }
    uint32_t waited = 0;
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *failure = PLAT_LOCK_FAILED;
            *cause = cause_of(errno);
            close(descriptor);
            return NULL;
        }
        // Waits in 20 ms steps: with wait_ms 50 the lock is tried at 0, 20, 40 and 60 ms and then
        // given up as busy; with wait_ms 0 it is tried once. An interrupted try counts like a busy
        // one.
        if (waited >= wait_ms) {
            *failure = PLAT_LOCK_BUSY;
            *cause = PLAT_FILE_DENIED;
            close(descriptor);
            return NULL;
        }
        usleep(LOCK_POLL_MS * 1000);
        waited += LOCK_POLL_MS;
    }
    plat_lock *lock = static_cast<plat_lock *>(malloc(sizeof(plat_lock)));
    if (lock == NULL) {
        close(descriptor);
        *failure = PLAT_LOCK_FAILED;
        *cause = cause_of(ENOMEM);
        return NULL;
    }
    lock->descriptor = descriptor;
    return lock;
}

void plat_folder_unlock(plat_lock *lock)
{
    if (lock == NULL)
        return;
    close(lock->descriptor);  // lets the lock go
    free(lock);
}

int plat_folder_each(const char *folder, void (*visit)(const char *name, void *context), void *context)
{
    DIR *listing = opendir(folder);
    if (listing == NULL)
        return 0;
    while (struct dirent *entry = readdir(listing))
        if (entry->d_name[0] != '.' || (entry->d_name[1] != 0 && (entry->d_name[1] != '.' || entry->d_name[2] != 0)))
            visit(entry->d_name, context);
    closedir(listing);
    return 1;
}

plat_file_result plat_folder_create(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return PLAT_FILE_OK;
    int error = errno;
    struct stat status;
    if (error == EEXIST)
        return stat(path, &status) == 0 && S_ISDIR(status.st_mode) ? PLAT_FILE_OK : PLAT_FILE_DENIED;
    return cause_of(error);
}

// --- reading an input -------------------------------------------------------------------

// The cause of a failed look at or opening of a file to be read: a missing
// file is not a missing folder here.
static plat_file_result read_cause(int error)
{
    // cause_of would report ENOENT as a missing folder; ENOTDIR still gives PLAT_FILE_NO_FOLDER.
    return error == ENOENT ? PLAT_FILE_MISSING : cause_of(error);
}

// PLAT_FILE_OK for a regular file, else why it is not one.
static plat_file_result regular_file(const struct stat *status)
{
    if (S_ISREG(status->st_mode))
        return PLAT_FILE_OK;
    // Anything that is neither regular nor a folder, such as a pipe, a device or a socket, gives
    // PLAT_FILE_NOT_REGULAR.
    return S_ISDIR(status->st_mode) ? PLAT_FILE_IS_FOLDER : PLAT_FILE_NOT_REGULAR;
}

static plat_file_result read_part(void *file, char *bytes, size_t size, size_t *got)
{
    int descriptor = *static_cast<int *>(file);
    for (;;) {
        ssize_t count = read(descriptor, bytes, size);
        if (count >= 0) {
            *got = (size_t)count;
            return PLAT_FILE_OK;
        }
        if (errno != EINTR)
            return cause_of(errno);
    }
}

plat_file_result plat_file_read_whole(const char *path, uint64_t limit, size_t room, char **bytes, uint64_t *length)
{
    *bytes = NULL;
    *length = 0;
    plat_file_result planned = planned_failure(PLAT_FILE_READ);
    if (planned != PLAT_FILE_OK)
        return planned;
    // Looked at before it is opened: opening a device can act on it (a serial
    // line's modem lines, a tape's rewind), opening a pipe can wait.
    struct stat status;
    // stat follows links; a loop of them gives ELOOP and so PLAT_FILE_LINK_LOOP.
    if (stat(path, &status) != 0)
        return read_cause(errno);
    plat_file_result kind = regular_file(&status);
    if (kind != PLAT_FILE_OK)
        return kind;
    // O_NONBLOCK and O_NOCTTY cover a name that became a pipe or a terminal between the stat and
    // the open; on a regular file they change nothing.
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return read_cause(errno);
    // What was opened counts: the name may have been given to another file since.
    kind = fstat(descriptor, &status) != 0 ? cause_of(errno) : regular_file(&status);
    if (kind == PLAT_FILE_OK)
        kind = file_read_all(&descriptor, read_part, (uint64_t)status.st_size, limit, room, bytes, length);
    close(descriptor);
    return kind;
}
