#pragma once

#include <QByteArray>

namespace dw {

// Overwrites the bytes of a secret before letting go of them. Only bytes no
// one else shares can be overwritten: a copy still held elsewhere (by Qt,
// say) is only released.
void wipeBytes(QByteArray &bytes);

// A secret in a buffer of its own: never shared, kept out of swap where the
// system allows, and overwritten whenever it is replaced or let go. A copy
// is a second such buffer, wiped in its turn.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(const QByteArray &bytes) { assign(bytes); }
    SecretBytes(const SecretBytes &other) { assign(other.data_, other.size_); }
    SecretBytes &operator=(const SecretBytes &other);
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    ~SecretBytes() { clear(); }

    void assign(const char *data, qsizetype size);
    void assign(const QByteArray &bytes) { assign(bytes.constData(), bytes.size()); }
    void clear();

    const char *constData() const { return data_; }
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    bool operator==(const SecretBytes &other) const;

    // A plain copy for interfaces that take a QByteArray; its holder wipes it.
    QByteArray toByteArray() const { return QByteArray(data_, size_); }

private:
    char *data_ = nullptr;
    qsizetype size_ = 0;
};

} // namespace dw
