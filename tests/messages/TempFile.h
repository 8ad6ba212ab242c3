// A file of given bytes in the test's temporary folder, removed when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace message_test {

class TempFile {
  public:
    explicit TempFile(const std::string& bytes) {
        std::string path = testing::TempDir() + "zem_host_file_XXXXXX";
        const int fd = ::mkstemp(path.data());
        EXPECT_GE(fd, 0) << path;
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(done, bytes.size());
        ::close(fd);
        m_path = path;
    }
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

// `size` printable bytes, "A" to "Z" over and over.
inline std::string Letters(std::size_t size) {
    std::string text(size, 'A');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + i % 26);
    return text;
}

}  // namespace message_test
