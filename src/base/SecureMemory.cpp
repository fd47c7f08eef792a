/*
 * Wipes QByteArray secrets, and manages SecretBytes, which owns one malloc'd block, locked in
 * memory on Unix and zeroed with explicit_bzero before it is freed. assign builds the new block
 * before clear releases the old one, and a move hands the pointer over, leaving the source empty.
 */
#include "base/SecureMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace dw {

void wipeBytes(QByteArray &bytes)
{
    // A shared buffer is not zeroed, since that would change the bytes its other holders still
    // read; either way clear() drops this reference.
    if (!bytes.isEmpty() && bytes.isDetached()) {
        // A plain memset before a free may be optimised away.
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other)
{
    if (this != &other)
        assign(other.data_, other.size_);
    return *this;
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        // Wipes and frees this object's own block before taking the other's.
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBytes::assign(const char *data, qsizetype size)
{
    // Copied first: the source may be this buffer's own bytes.
    char *copy = nullptr;
    // A size of 0 allocates nothing and leaves data_ null; mlock's result is not checked, so the
    // block is still used if locking fails.
    if (size > 0) {
        copy = static_cast<char *>(std::malloc(size_t(size)));
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, data, size_t(size));
#ifdef Q_OS_UNIX
        // Best effort: a locked page is never written to swap.
        mlock(copy, size_t(size));
#endif
    }
    clear();
    data_ = copy;
    size_ = size;
}

void SecretBytes::clear()
{
    if (data_) {
        explicit_bzero(data_, size_t(size_));
#ifdef Q_OS_UNIX
        munlock(data_, size_t(size_));
#endif
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
}

bool SecretBytes::operator==(const SecretBytes &other) const
{
    // Two empty buffers are equal without calling memcmp, whose pointers would be null.
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_t(size_)) == 0);
}

} // namespace dw
