// A FIFO of bytes kept in blocks of 512, so that a socket can send straight
// from the front block and additions never move queued bytes.
#pragma once

#include <cstddef>
#include <span>

namespace korvit {

struct ByteQueueBlock
{
    static constexpr std::size_t kCapacity = 512;
    ByteQueueBlock* Next;
    std::size_t Used;     // bytes written into Data
    std::size_t Consumed; // bytes already taken from the front of Data
    std::byte Data[kCapacity];
};

// Owns its blocks: the destructor releases them. Not copyable.
struct ByteQueue
{
    ByteQueueBlock* Head = nullptr;
    ByteQueueBlock* Tail = nullptr;
    std::size_t Total = 0; // unconsumed bytes over all blocks

    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;
    ByteQueue(ByteQueue&& other) noexcept;
    ByteQueue& operator=(ByteQueue&& other) noexcept;
    ~ByteQueue();
};

// Makes the queue empty without releasing anything (for a queue whose fields
// hold no blocks yet).
void queue_init(ByteQueue& queue);
// Releases every block; the queue is then empty.
void queue_clear(ByteQueue& queue);
// Appends the bytes: the free room of the last block first, then new blocks.
void queue_add(ByteQueue& queue, std::span<const std::byte> data);
[[nodiscard]] std::size_t queue_size(const ByteQueue& queue);
// The unconsumed bytes of the first block (empty for an empty queue); valid
// until the queue next changes.
[[nodiscard]] std::span<const std::byte> queue_front(const ByteQueue& queue);
// Copies the first out.size() bytes without consuming them; false (nothing
// copied) when the queue holds fewer.
[[nodiscard]] bool queue_peek(const ByteQueue& queue, std::span<std::byte> out);
// Removes the first length bytes (all of them when it holds fewer),
// releasing the blocks emptied.
void queue_consume(ByteQueue& queue, std::size_t length);

} // namespace korvit
