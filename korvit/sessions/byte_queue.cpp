/*
 * Keeps a FIFO of bytes as a singly linked chain of fixed-size blocks, appended at Tail and taken
 * from Head. Each block's live bytes lie between Consumed and Used, and Total sums them over the
 * chain. queue_consume frees a head block as soon as it is fully taken, so queue_front shows only
 * unread bytes. Moves hand the whole chain over and leave the source empty.
 */
#include "byte_queue.h"

#include "ssh_utils.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvit {

namespace {
ByteQueueBlock* new_block()
{
    auto* block = static_cast<ByteQueueBlock*>(alloc_or_fail(sizeof(ByteQueueBlock)));
    block->Next = nullptr;
    block->Used = 0;
    block->Consumed = 0;
    return block;
}
} // namespace

ByteQueue::ByteQueue(ByteQueue&& other) noexcept
    : Head(std::exchange(other.Head, nullptr)), Tail(std::exchange(other.Tail, nullptr)),
      Total(std::exchange(other.Total, 0))
{
}

ByteQueue& ByteQueue::operator=(ByteQueue&& other) noexcept
{
    if (this != &other) {
        // Frees this queue's own blocks before taking the other's, which would otherwise leak; the
        // self-move check keeps it from freeing the chain it is about to adopt.
        queue_clear(*this);
        Head = std::exchange(other.Head, nullptr);
        Tail = std::exchange(other.Tail, nullptr);
        Total = std::exchange(other.Total, 0);
    }
    return *this;
}

ByteQueue::~ByteQueue()
{
    queue_clear(*this);
}

void queue_init(ByteQueue& queue)
{
    queue.Head = queue.Tail = nullptr;
    queue.Total = 0;
}

void queue_clear(ByteQueue& queue)
{
    while (ByteQueueBlock* block = queue.Head) {
        queue.Head = block->Next;
        free_nonnull(block);
    }
    queue.Tail = nullptr;
    queue.Total = 0;
}

void queue_add(ByteQueue& queue, std::span<const std::byte> data)
{
    queue.Total += data.size();
    while (!data.empty()) {
        // A block is added when the queue is empty or the tail is full; the first block also
        // becomes Head.
        if (!queue.Tail || queue.Tail->Used == ByteQueueBlock::kCapacity) {
            ByteQueueBlock* block = new_block();
            if (queue.Tail)
                queue.Tail->Next = block;
            else
                queue.Head = block;
            queue.Tail = block;
        }
        ByteQueueBlock& tail = *queue.Tail;
        // Example: with the tail at Used 500, adding 30 bytes puts 12 here and starts a new block
        // for the other 18.
        const std::size_t n = std::min(data.size(), ByteQueueBlock::kCapacity - tail.Used);
        std::memcpy(tail.Data + tail.Used, data.data(), n);
        tail.Used += n;
        data = data.subspan(n);
    }
}

std::size_t queue_size(const ByteQueue& queue)
{
    return queue.Total;
}

std::span<const std::byte> queue_front(const ByteQueue& queue)
{
    if (!queue.Head) return {};
    const ByteQueueBlock& head = *queue.Head;
    return {head.Data + head.Consumed, head.Used - head.Consumed};
}

bool queue_peek(const ByteQueue& queue, std::span<std::byte> out)
{
    // Because Total counts every unconsumed byte, passing this check means the loop finds enough
    // bytes before it runs past Tail.
    if (out.size() > queue.Total) return false;
    std::size_t done = 0;
    for (const ByteQueueBlock* block = queue.Head; done < out.size(); block = block->Next) {
        const std::size_t n = std::min(out.size() - done, block->Used - block->Consumed);
        std::memcpy(out.data() + done, block->Data + block->Consumed, n);
        done += n;
    }
    return true;
}

void queue_consume(ByteQueue& queue, std::size_t length)
{
    // The clamp keeps the loop from reaching a null Head, so a length above Total just empties the
    // queue.
    length = std::min(length, queue.Total);
    queue.Total -= length;
    while (length > 0) {
        ByteQueueBlock* head = queue.Head;
        const std::size_t n = std::min(length, head->Used - head->Consumed);
        head->Consumed += n;
        length -= n;
        if (head->Consumed == head->Used) {
            queue.Head = head->Next;
            // Resetting Tail keeps queue_add from linking onto the freed block.
            if (!queue.Head) queue.Tail = nullptr;
            free_nonnull(head);
        }
    }
}

} // namespace korvit
