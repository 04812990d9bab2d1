// Fuzz target: the archive reader over every kind of item it decodes (tags,
// class announcements, object lists nested two deep, arrays, value lists,
// strings in both forms, counts, numbers). Whatever reads successfully is
// written back, read again and written again: the two writes must agree.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"

namespace {

class CFuzzLeaf : public CObject {
    DECLARE_SERIAL(CFuzzLeaf)
public:
    std::string text;
    float f = 0;
    bool flag = false;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << text << f << flag;
        else
            ar >> text >> f >> flag;
    }
};
IMPLEMENT_SERIAL(CFuzzLeaf, 1)

class CFuzzNode : public CObject {
    DECLARE_SERIAL(CFuzzNode)
public:
    std::vector<std::unique_ptr<CFuzzLeaf>> leaves;
    std::vector<std::int32_t> ints;
    std::vector<double> reals;
    std::string name;
    std::uint32_t u = 0;
    void Serialize(CArchive& ar) override
    {
        ar.SerializeObjects(leaves);
        ar.SerializeValues(ints);
        ar.SerializeValues(reals);
        if (ar.IsStoring())
            ar << name << u;
        else
            ar >> name >> u;
    }
};
IMPLEMENT_SERIAL(CFuzzNode, 1)

struct Root {
    std::vector<std::unique_ptr<CFuzzNode>> nodes;
    std::vector<std::unique_ptr<CFuzzLeaf>> leaves;
    std::string title;
    void Serialize(CArchive& ar)
    {
        ar.SerializeObjects(nodes);
        ar.SerializeObjects(leaves);
        if (ar.IsStoring())
            ar << title;
        else
            ar >> title;
    }
};

std::vector<std::byte> Write(Root& root)
{
    CArchive out;
    root.Serialize(out);
    return out.Buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = RegisterSerialClass(CFuzzLeaf::runtimeClass) &&
                                   RegisterSerialClass(CFuzzNode::runtimeClass);
    (void)registered;
    Root root;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    if (!kyt::ReadArchive(bytes, [&](CArchive& ar) { root.Serialize(ar); }, nullptr)) return 0;
    const std::vector<std::byte> first = Write(root);
    Root again;
    if (!kyt::ReadArchive(first, [&](CArchive& ar) { again.Serialize(ar); }, nullptr)) std::abort();
    if (Write(again) != first) std::abort();
    return 0;
}
