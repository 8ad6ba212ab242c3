/*
 * Reads host files whole into memory for the drivers and keeps the manager synchronous while a
 * driver runs. TakePath stores a checked path, and LoadPath then reads that path through Load and
 * turns the outcome into a log line and a result code, so LoadPath needs a successful TakePath
 * first. DriverSessionSettings works by scope: construction saves and switches the settings, and
 * destruction puts them back, comparing them with what it applied so that a change made by someone
 * else survives.
 */
#include "messages/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "messages/MessageLayout.h"
#include "ZEM_SDK_Results.h"

namespace {

// Closes the descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

bool SameTimeOuts(const TAG_SETTINGS_COMM_TIMEOUTS& a, const TAG_SETTINGS_COMM_TIMEOUTS& b) {
    return a.ConnectTimeout == b.ConnectTimeout && a.SendTimeout == b.SendTimeout &&
           a.ReceiveTimeout == b.ReceiveTimeout;
}

}  // namespace

HostFile::Result HostFile::Load(const char* path) {
    m_bytes.Reset();
    m_size = 0;
    // Non-blocking, so that opening a pipe never waits for a writer; only a regular file is read.
    const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return Result::CannotOpen;
    if (status.st_size == 0) return Result::Empty;
    // The limit leaves room for the extra zero byte: at most INT_MAX - 1 file bytes give a buffer
    // of INT_MAX, and the size still fits m_size.
    if (status.st_size >= INT_MAX) return Result::NoMemory;
    const auto size = static_cast<std::size_t>(status.st_size);
    try {
        m_bytes = WipedBuffer(size + 1);
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    m_bytes.MarkUsed(size);
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so the loop goes on from done. End of file before
    // size bytes means the file shrank after fstat and counts as CannotRead.
    while (done < size) {
        const ssize_t n = ::read(fd.get(), m_bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_bytes.Reset();
            return Result::CannotRead;
        }
        done += static_cast<std::size_t>(n);
    }
    m_size = static_cast<int>(size);
    return Result::Loaded;
}

int HostFile::TakePath(RequestBuilder& fields, int paramId, const char* driverName) {
    int length = 0;
    bool present = false;
    const int result = fields.Take(message_layout::Range(paramId, 1, 1024, 1025), m_path, length, present);
    if (result != RESULT_SUCCESS) return result;
    // The path is used as zero-terminated text later, so an inner zero byte would open a shorter
    // path than the one given.
    if (std::memchr(m_path.data(), '\0', static_cast<std::size_t>(length)) != nullptr) {
        field_error::LogZeroByte(fields.Manager()->GetLog(), driverName, paramId);
        return RESULT_ERROR_PARAMETER;
    }
    return RESULT_SUCCESS;
}

int HostFile::LoadPath(CLogTrace& log, const Texts& texts) {
    switch (Load(m_path.data())) {
        case Result::Loaded:
            return RESULT_SUCCESS;
        case Result::CannotOpen:
            log.Error(texts.cannotOpen, m_path.data());
            return RESULT_ERROR_FILE_OPERATION;
        case Result::Empty:
            log.Error("File '%s' is empty.", m_path.data());
            return texts.emptyResult;
        case Result::CannotRead:
            log.Error("%s:Cannot read file '%s'.", texts.driverName, m_path.data());
            return RESULT_ERROR_FILE_OPERATION;
        case Result::NoMemory:
            break;
    }
    return RESULT_ERROR_MEMORY;
}

// The members initialise in their declared order, so the caller's mode is recorded before the body
// switches asynchronous mode off.
DriverSessionSettings::DriverSessionSettings(MessageContext* manager)
    : m_manager(manager),
      m_savedAsync(manager->IsAsyncMode()),
      m_savedForced(manager->ForceSynchronous(true)),
      m_saved(manager->GetTimeOuts()),
      m_applied(m_saved) {
    if (m_savedAsync) m_manager->EnableAsyncMode(false);
}

DriverSessionSettings::~DriverSessionSettings() {
    RestoreTimeOuts();
    m_manager->ForceSynchronous(m_savedForced);
    // Asynchronous mode comes back unless someone switched the mode in the meantime.
    if (m_savedAsync && !m_manager->IsAsyncMode()) m_manager->EnableAsyncMode(true);
}

void DriverSessionSettings::SetReceiveTimeout(unsigned milliseconds) {
    TAG_SETTINGS_COMM_TIMEOUTS timeouts = m_saved;
    timeouts.ReceiveTimeout = milliseconds;
    m_manager->SetTimeOuts(timeouts);
    // Reading the values back records what the manager really holds, which is what RestoreTimeOuts
    // compares with.
    m_applied = m_manager->GetTimeOuts();
    m_changed = true;
}

void DriverSessionSettings::RestoreTimeOuts() {
    if (!m_changed) return;
    m_changed = false;
    if (SameTimeOuts(m_manager->GetTimeOuts(), m_applied)) m_manager->SetTimeOuts(m_saved);
}
