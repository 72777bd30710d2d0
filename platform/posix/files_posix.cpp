// Linux backend of the file operations.
#include "platform/platform.h"
#include "platform/file_faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    FILE_BUFFER = 65536,
    NAME_ATTEMPTS = 100     // endings tried before creating is given up
};

struct plat_file {
    int descriptor;
    size_t used;
    plat_file_result cause; // of an earlier failed write, kept for the close
    unsigned char buffer[FILE_BUFFER];
};

static int last_error;

static plat_file_result cause_of(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return PLAT_FILE_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
        return PLAT_FILE_DENIED;
    case ENOENT:
    case ENOTDIR:
        return PLAT_FILE_NO_FOLDER;
    case EISDIR:
        return PLAT_FILE_IS_FOLDER;
    default:
        last_error = error;
        return PLAT_FILE_OTHER;
    }
}

int plat_file_error(void)
{
    return last_error;
}

plat_file *plat_file_create_beside(const char *path, char *name, size_t size, plat_file_result *failure)
{
    plat_file_result planned = planned_failure(PLAT_FILE_CREATE);
    if (planned != PLAT_FILE_OK) {
        *failure = planned;
        return NULL;
    }
    plat_file *file = (plat_file *)malloc(sizeof(plat_file));
    if (file == NULL) {
        *failure = cause_of(ENOMEM);
        return NULL;
    }
    static unsigned made;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        int length = snprintf(name, size, "%s.%ld-%u.tmp", path, (long)getpid(), ++made);
        if (length < 0 || (size_t)length >= size) {
            *failure = cause_of(ENAMETOOLONG);
            break;
        }
        int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            file->descriptor = descriptor;
            file->used = 0;
            file->cause = PLAT_FILE_OK;
            return file;
        }
        if (errno != EEXIST && errno != EINTR) {
            *failure = cause_of(errno);
            break;
        }
        *failure = cause_of(errno);
    }
    free(file);
    return NULL;
}

// Writes the buffered bytes. 0 or the cause.
static plat_file_result drain(plat_file *file)
{
    size_t done = 0;
    while (done < file->used) {
        ssize_t written = write(file->descriptor, file->buffer + done, file->used - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            file->cause = cause_of(written < 0 ? errno : ENOSPC);
            return file->cause;
        }
        done += (size_t)written;
    }
    file->used = 0;
    return PLAT_FILE_OK;
}

plat_file_result plat_file_write(plat_file *file, const void *bytes, size_t length)
{
    plat_file_result planned = planned_failure(PLAT_FILE_WRITE);
    if (planned != PLAT_FILE_OK)
        return file->cause = planned;
    if (file->cause != 0)
        return file->cause;
    const unsigned char *from = (const unsigned char *)bytes;
    while (length > 0) {
        size_t room = sizeof file->buffer - file->used;
        size_t part = length < room ? length : room;
        memcpy(file->buffer + file->used, from, part);
        file->used += part;
        from += part;
        length -= part;
        if (file->used == sizeof file->buffer && drain(file) != 0)
            return file->cause;
    }
    return PLAT_FILE_OK;
}

plat_file_result plat_file_close(plat_file *file)
{
    plat_file_result cause = planned_failure(PLAT_FILE_CLOSE);
    if (cause == PLAT_FILE_OK)
        cause = file->cause;
    if (cause == PLAT_FILE_OK)
        cause = drain(file);
    if (cause == PLAT_FILE_OK && fsync(file->descriptor) != 0 && errno != EINVAL)
        cause = cause_of(errno);
    if (close(file->descriptor) != 0 && cause == PLAT_FILE_OK && errno != EINTR)
        cause = cause_of(errno);
    free(file);
    return cause;
}

plat_file_result plat_file_replace(const char *from, const char *to)
{
    plat_file_result planned = planned_failure(PLAT_FILE_REPLACE);
    if (planned != PLAT_FILE_OK)
        return planned;
    return rename(from, to) == 0 ? PLAT_FILE_OK : cause_of(errno);
}

plat_file_result plat_file_remove(const char *path)
{
    plat_file_result planned = planned_failure(PLAT_FILE_REMOVE);
    if (planned != PLAT_FILE_OK)
        return planned;
    if (unlink(path) == 0 || errno == ENOENT || errno == ENOTDIR)
        return PLAT_FILE_OK;
    int error = errno;
    // unlink answers EISDIR, or EPERM, for a folder.
    if (plat_path_kind(path) == PLAT_PATH_FOLDER)
        return PLAT_FILE_IS_FOLDER;
    return cause_of(error);
}

plat_path_type plat_path_kind(const char *path)
{
    struct stat status;
    if (lstat(path, &status) != 0)
        return PLAT_PATH_NONE;
    return S_ISDIR(status.st_mode) ? PLAT_PATH_FOLDER : PLAT_PATH_FILE;
}
