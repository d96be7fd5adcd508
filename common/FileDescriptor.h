#ifndef COMMON_FILEDESCRIPTOR_H
#define COMMON_FILEDESCRIPTOR_H

// An open descriptor that closes itself.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes the descriptor now; false when close reported a failure (a write that could
    // not be completed).
    bool reset(int fd = -1);
    int release();

private:
    int m_fd;
};

#endif
