/*
 * The one owning buffer of libsdbupdate: a cleared block that is wiped and
 * released when the scope ends, whichever way it is left. It is written
 * once over a memory policy (Alloc, Zero, Free), since the crypto unit gets
 * its memory through the crypto environment and the rest of the core
 * through the host's callback table; each side names its own policy.
 */
#ifndef TEV_WIPED_BUFFER_H
#define TEV_WIPED_BUFFER_H

#include "sdbupdate.h"

template <typename Memory>
class [[gnu::visibility("hidden")]] TevWipedBuffer {
  public:
    explicit TevWipedBuffer(OST_UINT32 ulSize)
        : m_p(static_cast<OST_UINT8 *>(Memory::Alloc(ulSize))), m_size(ulSize) {
        if (m_p != nullptr) {
            Memory::Zero(m_p, m_size);
        }
    }
    ~TevWipedBuffer() {
        if (m_p != nullptr) {
            Memory::Zero(m_p, m_size);
            Memory::Free(m_p);
        }
    }
    TevWipedBuffer(const TevWipedBuffer &) = delete;
    TevWipedBuffer &operator=(const TevWipedBuffer &) = delete;

    OST_UINT8 *get() const {
        return m_p;
    }
    OST_INT8 *text() const {
        return reinterpret_cast<OST_INT8 *>(m_p);
    }
    OST_UINT32 size() const {
        return m_size;
    }
    explicit operator bool() const {
        return m_p != nullptr;
    }

  private:
    OST_UINT8 *m_p;
    OST_UINT32 m_size;
};

#endif
