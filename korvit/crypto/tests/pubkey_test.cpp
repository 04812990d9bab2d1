/*
 * Tests the RSA, SSH-1 RSA, DSS and Diffie-Hellman code through their tables. The references are
 * fixtures made from OpenSSL keys and the openssl and python3 programs, run as oracles. make_key
 * builds each key from a fixture's public blob and a private blob of mpints. The key's blob,
 * fingerprint and signatures are then compared with OpenSSH and OpenSSL output, converting between
 * the SSH wire forms and OpenSSL's padded or DER forms. Further tests feed altered blobs and
 * signatures to check refusals and size bounds. The SSH-1 encryption and Diffie-Hellman tests
 * bracket their work with random_pool_init and random_pool_reset.
 */
#include "pubkey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "oracle.h"
#include "random.h"

using namespace korvit;
using oracle::Bytes;
using oracle::hex;
using oracle::unhex;

namespace {

std::string keys_dir()
{
    // When KYT_TESTDATA is set, it names the test data folder; otherwise "testdata" relative to
    // the working directory is used.
    const char* d = std::getenv("KYT_TESTDATA");
    return std::string(d != nullptr ? d : "testdata") + "/keys/";
}

std::string read_text(const std::string& path)
{
    const Bytes b = oracle::read_file(path);
    return std::string(b.begin(), b.end());
}

BignumPtr bignum_from_hex(const std::string& h)
{
    // An odd-length hex string gets a leading 0 so that unhex pairs the nibbles from the right.
    // "abc" becomes 0x0a 0xbc, where unhex alone would give 0xab and drop the c.
    const Bytes b = unhex(h.size() % 2 ? "0" + h : h);
    return BignumPtr(bignum_from_be_bytes(b.data(), int(b.size())));
}

// "name hex" lines written by tools/make_key_fixtures.py from OpenSSL's keys.
std::map<std::string, std::string> numbers(const std::string& key)
{
    std::map<std::string, std::string> m;
    std::istringstream in(read_text(keys_dir() + key + ".numbers"));
    std::string name, value;
    // Each pair of whitespace-separated words is a name and its hex value; a repeated name keeps
    // its last value.
    while (in >> name >> value)
        m[name] = value;
    return m;
}

Bytes blob_hex(const std::string& key)
{
    return unhex(read_text(keys_dir() + key + ".blob.hex"));
}

// The key built through the table from the fixture's public and private blobs.
void* make_key(const SignKeyAlgorithm& alg, const std::string& key)
{
    auto m = numbers(key);
    std::vector<std::uint8_t> priv;
    // An RSA private blob is the mpints d, p, q and iqmp in that order; any other table gets x
    // alone.
    if (&alg == &signkey_rsa) {
        for (const char* n : {"d", "p", "q", "iqmp"})
            put_mpint(priv, bignum_from_hex(m[n]).get());
    } else {
        put_mpint(priv, bignum_from_hex(m["x"]).get());
    }
    const Bytes pub = blob_hex(key);
    // create_key combines the public blob with the private blob; the tests treat a null result as
    // a refused key.
    return alg.create_key(pub.data(), int(pub.size()), priv.data(), int(priv.size()));
}

// The base64 blob of ssh-keygen's public-key line.
Bytes openssh_blob(const std::string& key)
{
    std::istringstream in(read_text(keys_dir() + key + ".openssh"));
    std::string type, b64;
    in >> type >> b64;
    oracle::TempDir dir;
    oracle::write_file(dir.file("b64"), b64 + "\n");
    // -A decodes the base64 as one line. The decoded blob is read back before the temporary folder
    // is removed.
    oracle::run("openssl base64 -d -A -in " + dir.file("b64") + " -out " + dir.file("bin"));
    return oracle::read_file(dir.file("bin"));
}

std::string md5_of_keygen(const std::string& key)
{
    std::string s = read_text(keys_dir() + key + ".md5");
    // Drops the four-character "MD5:" prefix. The file must hold at least four characters, or
    // substr throws.
    s = s.substr(4); // "MD5:"
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Strips the "ssh-rsa" string and the length word of a made RSA signature.
Bytes rsa_signature_number(const std::vector<std::uint8_t>& blob)
{
    // Offset 15 is the 4-byte length, the 7 bytes of "ssh-rsa" and the 4-byte length of the
    // signature number.
    return Bytes(blob.begin() + 15, blob.end());
}

TEST(RsaKeys, BlobsAndFingerprintsMatchOpenSsh)
{
    for (const char* name : {"rsa1024", "rsa2048"}) {
        void* key = make_key(signkey_rsa, name);
        ASSERT_NE(key, nullptr) << name;
        const auto blob = signkey_rsa.public_blob(key);
        EXPECT_EQ(hex(blob), hex(openssh_blob(name))) << name;
        EXPECT_EQ(signkey_rsa.fingerprint(key),
                  std::string("ssh-rsa ") + (name[3] == '1' ? "1024 " : "2048 ") + md5_of_keygen(name));
        EXPECT_EQ(signkey_rsa.public_key_bits(blob.data(), int(blob.size())), name[3] == '1' ? 1024 : 2048);

        // The private blob and the number form read back into the same key.
        const SecretBytes priv = signkey_rsa.private_blob(key);
        void* again = signkey_rsa.create_key(blob.data(), int(blob.size()), priv.data(), int(priv.size()));
        ASSERT_NE(again, nullptr);
        // A first call with a null buffer and size 0 returns the size needed; the second call must
        // fill exactly that many bytes.
        std::vector<std::uint8_t> nums(std::size_t(signkey_rsa.write_key_numbers(key, nullptr, 0)));
        EXPECT_EQ(signkey_rsa.write_key_numbers(key, nums.data(), int(nums.size())), int(nums.size()));
        const std::uint8_t* cur = nums.data();
        int left = int(nums.size());
        // create_key_from_numbers advances cur and lowers left by what it reads, so left = 0 shows
        // the whole number form was used.
        void* from_numbers = signkey_rsa.create_key_from_numbers(&cur, &left);
        ASSERT_NE(from_numbers, nullptr);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(hex(signkey_rsa.public_blob(from_numbers)), hex(blob));
        EXPECT_TRUE(rsa_verify_key(*static_cast<RsaKey*>(from_numbers)));
        signkey_rsa.free_key(from_numbers);
        signkey_rsa.free_key(again);
        signkey_rsa.free_key(key);
    }
}

TEST(RsaKeys, SignaturesAreOpensslsAndVerifyBothWays)
{
    oracle::TempDir dir;
    const std::string data_file = dir.file("data");
    const std::string message = "exchange hash stand-in: the quick brown fox";
    oracle::write_file(data_file, message);
    const Bytes data = oracle::bytes_of(message);
    for (const char* name : {"rsa1024", "rsa1023", "rsa2048"}) {
        void* key = make_key(signkey_rsa, name);
        ASSERT_NE(key, nullptr) << name;
        const auto sig = signkey_rsa.sign(key, data.data(), int(data.size()));
        ASSERT_GE(sig.size(), 15u);
        // The signature opens with the length word 7 and the bytes "ssh-rsa", 11 bytes in all.
        EXPECT_EQ(hex(Bytes(sig.begin(), sig.begin() + 11)), "00000007" + hex(oracle::bytes_of("ssh-rsa")));

        // PKCS #1 v1.5 signing is deterministic: OpenSSL's signature is the
        // same number (it pads to the modulus length; ours is minimal).
        const std::string pem = keys_dir() + name + ".pem", pub = keys_dir() + name + ".pub.pem";
        oracle::run("openssl dgst -sha1 -sign " + pem + " -out " + dir.file("ossl.sig") + " " + data_file);
        Bytes theirs = oracle::read_file(dir.file("ossl.sig"));
        Bytes ours = rsa_signature_number(sig);
        // The length word at offset 11 must equal the byte count of the number.
        EXPECT_EQ(get_u32_be(sig.data() + 11), ours.size());
        Bytes trimmed = theirs;
        // OpenSSL's signature has the modulus length, so its leading zero bytes are removed before
        // comparing it with our minimal number.
        while (!trimmed.empty() && trimmed[0] == 0)
            trimmed.erase(trimmed.begin());
        EXPECT_EQ(hex(ours), hex(trimmed)) << name;

        // Ours verifies with OpenSSL (padded back to the modulus length) ...
        Bytes padded(theirs.size() - ours.size(), 0);
        padded.insert(padded.end(), ours.begin(), ours.end());
        oracle::write_file(dir.file("ours.sig"), padded);
        EXPECT_EQ(oracle::run("openssl dgst -sha1 -verify " + pub + " -signature " + dir.file("ours.sig") +
                              " " + data_file),
                  "Verified OK\n");

        // ... and OpenSSL's verifies with ours, in the wire form with its leading zeros.
        std::vector<std::uint8_t> wire;
        put_string(wire, "ssh-rsa", 7);
        // OpenSSL's bytes go in unchanged, with any leading zeros, so verify_signature must accept
        // a number that is not minimal.
        put_string(wire, theirs.data(), theirs.size());
        EXPECT_EQ(
            signkey_rsa.verify_signature(key, wire.data(), int(wire.size()), data.data(), int(data.size())),
            1);
        EXPECT_EQ(
            signkey_rsa.verify_signature(key, sig.data(), int(sig.size()), data.data(), int(data.size())), 1);
        Bytes other = data;
        // One flipped bit in the data must make the same signature fail.
        other[0] ^= 1;
        EXPECT_EQ(
            signkey_rsa.verify_signature(key, sig.data(), int(sig.size()), other.data(), int(other.size())),
            0);
        signkey_rsa.free_key(key);
    }
}

TEST(RsaKeys, RefusesWrongKeysAndMalformedSignatures)
{
    void* key = make_key(signkey_rsa, "rsa1024");
    void* other = make_key(signkey_rsa, "rsa2048");
    const Bytes data = oracle::bytes_of("data");
    const auto sig = signkey_rsa.sign(key, data.data(), int(data.size()));
    // A signature from the 1024-bit key must fail under the 2048-bit key.
    EXPECT_EQ(signkey_rsa.verify_signature(other, sig.data(), int(sig.size()), data.data(), int(data.size())),
              0);

    auto verify = [&](const std::vector<std::uint8_t>& s) {
        return signkey_rsa.verify_signature(key, s.data(), int(s.size()), data.data(), int(data.size()));
    };
    std::vector<std::uint8_t> bad = sig;
    bad[10] = 'X'; // "ssh-rsX"
    EXPECT_EQ(verify(bad), 0);
    bad = sig;
    bad.resize(sig.size() - 1); // string longer than the blob
    EXPECT_EQ(verify(bad), 0);
    bad = sig;
    // This flips a bit in the last byte of the signature number.
    bad.back() ^= 0x40;
    EXPECT_EQ(verify(bad), 0);
    // A signature number equal to the modulus (or above) is refused.
    std::vector<std::uint8_t> big;
    put_string(big, "ssh-rsa", 7);
    put_mpint(big, static_cast<RsaKey*>(key)->modulus);
    EXPECT_EQ(verify(big), 0);
    // An empty signature has no type string.
    EXPECT_EQ(verify({}), 0);

    // Public blobs: the type must be exactly "ssh-rsa".
    auto blob = signkey_rsa.public_blob(key);
    // Byte 3 is the low byte of the type length 7; bytes 4 and 10 are the first and last bytes of
    // "ssh-rsa".
    for (std::size_t i : {std::size_t(3), std::size_t(4), std::size_t(10)}) {
        auto b = blob;
        b[i] ^= 1;
        EXPECT_EQ(signkey_rsa.new_key(b.data(), int(b.size())), nullptr) << i;
    }
    // A blob cut to 20 bytes ends inside its numbers, giving no key and a bit count of 0.
    EXPECT_EQ(signkey_rsa.new_key(blob.data(), 20), nullptr);
    EXPECT_EQ(signkey_rsa.public_key_bits(blob.data(), 20), 0);
    signkey_rsa.free_key(other);
    signkey_rsa.free_key(key);
}

TEST(RsaKeys, PrivateOperationAndKeyCheck)
{
    void* key = make_key(signkey_rsa, "rsa1024");
    const RsaKey& k = *static_cast<RsaKey*>(key);
    BignumPtr in = bignum_from_hex("1234567890abcdef1234567890abcdef");
    // rsa_private_operation must give the same value as the plain modular power with the private
    // exponent.
    BignumPtr blinded(rsa_private_operation(in.get(), k));
    BignumPtr plain(bignum_modpow(in.get(), k.private_exponent, k.modulus));
    EXPECT_EQ(bignum_compare(blinded.get(), plain.get()), 0);
    // Repeating the call must give that same value again.
    BignumPtr again(rsa_private_operation(in.get(), k));
    EXPECT_EQ(bignum_compare(again.get(), plain.get()), 0);

    // p and q swapped (p < q) is refused.
    auto m = numbers("rsa1024");
    std::vector<std::uint8_t> priv;
    for (const char* n : {"d", "q", "p", "iqmp"})
        put_mpint(priv, bignum_from_hex(m[n]).get());
    const Bytes pub = blob_hex("rsa1024");
    // This private blob differs from the accepted one only in the order of p and q.
    EXPECT_EQ(signkey_rsa.create_key(pub.data(), int(pub.size()), priv.data(), int(priv.size())), nullptr);
    signkey_rsa.free_key(key);
}

TEST(Ssh1Rsa, PublicKeyFormsTextsAndEncryption)
{
    auto m = numbers("rsa1024");
    const Bytes blob = unhex(read_text(keys_dir() + "rsa1024.ssh1blob.hex"));
    RsaKey key;
    const std::uint8_t* modulus_start = nullptr;
    // rsa1_read_public_key returns the number of bytes consumed, here the whole blob, and sets
    // modulus_start to the first modulus byte.
    ASSERT_EQ(rsa1_read_public_key(blob.data(), int(blob.size()), &key, &modulus_start, 0), int(blob.size()));
    EXPECT_EQ(key.bits, 1024);
    EXPECT_EQ(key.bytes, 128);
    EXPECT_EQ(bignum_hex(key.modulus), m["n"]);
    EXPECT_EQ(bignum_hex(key.exponent), m["e"]);
    // A 4-byte bit count, a 2-byte exponent bit count, 3 exponent bytes and a 2-byte modulus bit
    // count come first, so the modulus bytes start 11 bytes in.
    EXPECT_EQ(modulus_start, blob.data() + 4 + 2 + 3 + 2);
    // With the blob one byte short, the modulus is incomplete and the call returns -1.
    EXPECT_EQ(rsa1_read_public_key(blob.data(), int(blob.size()) - 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(hex(rsa1_public_blob(key)), hex(blob));
    EXPECT_EQ(rsa1_key_text(key), "0x" + m["e"] + ",0x" + m["n"]);
    // The reported text length leaves room for at least the terminating NUL.
    EXPECT_LE(int(rsa1_key_text(key).size()) + 1, rsa1_key_text_length(key));

    // Fingerprint: MD5 over n's then e's value bytes, computed by Python.
    const std::string md5 =
        oracle::run(std::string(oracle::python()) +
                    " -c 'import hashlib,sys;n=int(sys.argv[1],16);e=int(sys.argv[2],16);"
                    "b=lambda x:x.to_bytes((x.bit_length()+7)//8,\"big\");"
                    "print(\":\".join(\"%02x\"%c for c in hashlib.md5(b(n)+b(e)).digest()))' " +
                    m["n"] + " " + m["e"]);
    char fp[100];
    rsa1_fingerprint(fp, sizeof fp, key);
    // Python's print adds a newline, so one is appended to our fingerprint for the comparison.
    EXPECT_EQ(std::string(fp) + "\n", "1024 " + md5);
    key.comment = new char[8];
    std::memcpy(key.comment, "comment", 8);
    rsa1_fingerprint(fp, sizeof fp, key);
    // With a comment set, the fingerprint gains a space and the comment after the hex pairs.
    EXPECT_EQ(std::string(fp), "1024 " + md5.substr(0, md5.size() - 1) + " comment");
    // A 10-byte buffer holds "1024 ", four characters and the NUL, so the output is cut to fit.
    rsa1_fingerprint(fp, 10, key);
    EXPECT_EQ(std::string(fp), "1024 " + md5.substr(0, 4));

    // PKCS #1 v1.5 encryption, undone by OpenSSL with the private key.
    random_pool_init();
    // The buffer spans the 128-byte modulus; the 32-byte secret at its start is replaced in place
    // by the ciphertext that openssl decrypts.
    std::vector<std::uint8_t> buf(128, 0);
    const std::string secret = "thirty-two bytes of session key!";
    std::memcpy(buf.data(), secret.data(), 32);
    ASSERT_TRUE(rsa1_encrypt(buf.data(), 32, key));
    oracle::TempDir dir;
    oracle::write_file(dir.file("ct"), Bytes(buf.begin(), buf.end()));
    oracle::run("openssl pkeyutl -decrypt -inkey " + keys_dir() +
                "rsa1024.pem -pkeyopt rsa_padding_mode:pkcs1 -in " + dir.file("ct") + " -out " +
                dir.file("pt"));
    EXPECT_EQ(hex(oracle::read_file(dir.file("pt"))), hex(oracle::bytes_of(secret)));
    // Too long for the modulus with eight padding bytes: refused, untouched.
    std::vector<std::uint8_t> full(128, 7);
    // PKCS #1 v1.5 needs 11 bytes of overhead, so with a 128-byte modulus the longest message is
    // 117 bytes.
    EXPECT_FALSE(rsa1_encrypt(full.data(), 118, key));
    EXPECT_EQ(full, std::vector<std::uint8_t>(128, 7));
    rsa_free_key_parts(key);
    random_pool_reset();
}

// DER SEQUENCE { INTEGER r, INTEGER s } as OpenSSL writes DSA signatures.
Bytes der_signature(const Bytes& r, const Bytes& s)
{
    // Builds a minimal DER INTEGER. Leading zero bytes are dropped unless the next byte has its
    // top bit set, and a zero is added when the top bit is set so the value stays positive. So
    // {0x00,0x00,0x7f} becomes {0x7f}, and {0x80} becomes {0x00,0x80}.
    auto integer = [](Bytes v) {
        while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80))
            v.erase(v.begin());
        if (v[0] & 0x80) v.insert(v.begin(), 0);
        // The one-byte length form is enough because r and s are 20 bytes, at most 21 once
        // encoded.
        Bytes out = {0x02, std::uint8_t(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    Bytes body = integer(r), si = integer(s);
    body.insert(body.end(), si.begin(), si.end());
    // The body is at most 2 × 23 = 46 bytes, so one length byte suffices here too.
    Bytes out = {0x30, std::uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes fixed20(const Bytes& v)
{
    Bytes out(20, 0);
    // Right-aligns the last 20 bytes of v, or fewer if v is shorter, in a zeroed 20-byte buffer. A
    // 21-byte DER value loses its sign byte, and a 19-byte one gains a leading zero.
    std::copy(v.end() - std::min<std::ptrdiff_t>(20, std::ptrdiff_t(v.size())), v.end(),
              out.end() - std::min<std::ptrdiff_t>(20, std::ptrdiff_t(v.size())));
    return out;
}

void parse_der_signature(const Bytes& der, Bytes& r, Bytes& s)
{
    // Starts past the SEQUENCE tag and its one length byte; each INTEGER's length is the byte
    // after its tag.
    std::size_t pos = 2;
    for (Bytes* v : {&r, &s}) {
        const std::size_t len = der[pos + 1];
        *v = fixed20(
            Bytes(der.begin() + std::ptrdiff_t(pos + 2), der.begin() + std::ptrdiff_t(pos + 2 + len)));
        pos += 2 + len;
    }
}

TEST(DsaKeys, BlobsSignaturesAndOpensslBothWays)
{
    void* key = make_key(signkey_dss, "dsa1024");
    ASSERT_NE(key, nullptr);
    const auto blob = signkey_dss.public_blob(key);
    EXPECT_EQ(hex(blob), hex(openssh_blob("dsa1024")));
    EXPECT_EQ(hex(blob), hex(blob_hex("dsa1024")));
    EXPECT_EQ(signkey_dss.fingerprint(key), "ssh-dss 1024 " + md5_of_keygen("dsa1024"));
    auto m = numbers("dsa1024");
    EXPECT_EQ(signkey_dss.format_key(key), "0x" + m["p"] + ",0x" + m["q"] + ",0x" + m["g"] + ",0x" + m["y"]);

    oracle::TempDir dir;
    const std::string message = "DSA signed data";
    oracle::write_file(dir.file("data"), message);
    const Bytes data = oracle::bytes_of(message);
    const auto sig = signkey_dss.sign(key, data.data(), int(data.size()));
    // 4 + 7 bytes for the "ssh-dss" string, then a 4-byte length and 40 bytes of r and s: 55 in
    // all.
    ASSERT_EQ(sig.size(), 55u);
    EXPECT_EQ(hex(signkey_dss.sign(key, data.data(), int(data.size()))), hex(sig)); // deterministic
    EXPECT_EQ(signkey_dss.verify_signature(key, sig.data(), 55, data.data(), int(data.size())), 1);
    // The bare 40 bytes of r and s verify the same.
    EXPECT_EQ(signkey_dss.verify_signature(key, sig.data() + 15, 40, data.data(), int(data.size())), 1);

    // r is bytes 15 to 34 and s is bytes 35 to 54, each a fixed 20-byte number.
    const Bytes r(sig.begin() + 15, sig.begin() + 35), s(sig.begin() + 35, sig.end());
    oracle::write_file(dir.file("ours.der"), der_signature(r, s));
    const std::string pub = keys_dir() + "dsa1024.pub.pem";
    EXPECT_EQ(oracle::run("openssl dgst -sha1 -verify " + pub + " -signature " + dir.file("ours.der") + " " +
                          dir.file("data")),
              "Verified OK\n");

    oracle::run("openssl dgst -sha1 -sign " + keys_dir() + "dsa1024.pem -out " + dir.file("ossl.der") + " " +
                dir.file("data"));
    Bytes orr, oss;
    // OpenSSL writes DER with minimal integers; fixed20 turns each back into the 20-byte form that
    // the wire signature needs.
    parse_der_signature(oracle::read_file(dir.file("ossl.der")), orr, oss);
    std::vector<std::uint8_t> wire;
    put_string(wire, "ssh-dss", 7);
    Bytes rs = orr;
    rs.insert(rs.end(), oss.begin(), oss.end());
    put_string(wire, rs.data(), rs.size());
    EXPECT_EQ(signkey_dss.verify_signature(key, wire.data(), int(wire.size()), data.data(), int(data.size())),
              1);

    // Refusals: other data, r = 0, s = q, a wrong type, a short signature.
    Bytes other = data;
    other.back() ^= 1;
    EXPECT_EQ(signkey_dss.verify_signature(key, sig.data(), 55, other.data(), int(other.size())), 0);
    auto bad = sig;
    std::fill(bad.begin() + 15, bad.begin() + 35, 0);
    EXPECT_EQ(signkey_dss.verify_signature(key, bad.data(), 55, data.data(), int(data.size())), 0);
    bad = sig;
    const Bytes q = fixed20(unhex(m["q"]));
    // Writing q over s gives s = q, outside 0 < s < q.
    std::copy(q.begin(), q.end(), bad.begin() + 35);
    EXPECT_EQ(signkey_dss.verify_signature(key, bad.data(), 55, data.data(), int(data.size())), 0);
    bad = sig;
    // Byte 5 is the second character of "ssh-dss".
    bad[5] = 'x';
    EXPECT_EQ(signkey_dss.verify_signature(key, bad.data(), 55, data.data(), int(data.size())), 0);
    // One byte short, the signature string's length word claims more bytes than remain.
    EXPECT_EQ(signkey_dss.verify_signature(key, sig.data(), 54, data.data(), int(data.size())), 0);
    void* rsa = make_key(signkey_rsa, "rsa1024");
    // The RSA table must refuse a DSS signature.
    EXPECT_EQ(signkey_rsa.verify_signature(rsa, sig.data(), 55, data.data(), int(data.size())), 0);
    signkey_rsa.free_key(rsa);
    signkey_dss.free_key(key);
}

TEST(DsaKeys, KeyBlobChecks)
{
    auto m = numbers("dsa1024");
    const Bytes blob = blob_hex("dsa1024");
    // The type string must be exactly "ssh-dss".
    for (std::size_t i : {std::size_t(3), std::size_t(6), std::size_t(10)}) {
        Bytes b = blob;
        b[i] ^= 1;
        EXPECT_EQ(signkey_dss.new_key(b.data(), int(b.size())), nullptr) << i;
    }
    // p with its top bit set and no leading zero byte counts as absent.
    std::vector<std::uint8_t> neg;
    put_string(neg, "ssh-dss", 7);
    Bytes p = unhex(m["p"]);
    // put_string writes p's bytes raw, without the zero byte an mpint puts before a set top bit.
    put_string(neg, p.data(), p.size());
    for (const char* n : {"q", "g", "y"})
        put_mpint(neg, bignum_from_hex(m[n]).get());
    EXPECT_EQ(signkey_dss.new_key(neg.data(), int(neg.size())), nullptr);
    // The unaltered blob reports its 1024-bit p.
    EXPECT_EQ(signkey_dss.public_key_bits(blob.data(), int(blob.size())), 1024);

    // A zero component is written "0x0".
    std::vector<std::uint8_t> zero;
    put_string(zero, "ssh-dss", 7);
    for (const char* n : {"p", "q"})
        put_mpint(zero, bignum_from_hex(m[n]).get());
    // An empty string is the zero mpint, standing here for g.
    put_string(zero, "", 0);
    put_mpint(zero, bignum_from_hex(m["y"]).get());
    void* z = signkey_dss.new_key(zero.data(), int(zero.size()));
    ASSERT_NE(z, nullptr);
    // g is the third formatted component, between q and y.
    EXPECT_NE(signkey_dss.format_key(z).find(",0x0,0x"), std::string::npos);
    signkey_dss.free_key(z);

    // The private blob: x must give y; an appended group hash must match.
    auto create = [&](const std::vector<std::uint8_t>& priv) {
        void* k = signkey_dss.create_key(blob.data(), int(blob.size()), priv.data(), int(priv.size()));
        const bool ok = k != nullptr;
        signkey_dss.free_key(k);
        return ok;
    };
    std::vector<std::uint8_t> priv;
    put_mpint(priv, bignum_from_hex(m["x"]).get());
    EXPECT_TRUE(create(priv));
    Sha1State s;
    sha1_init(s);
    // The group hash is SHA-1 over the mpints p, q and g in order, appended to the private blob as
    // a 20-byte string.
    for (const char* n : {"p", "q", "g"})
        sha1_mpint(bignum_from_hex(m[n]).get(), s);
    std::uint8_t h[20];
    sha1_final(s, h);
    auto with_hash = priv;
    put_string(with_hash, h, 20);
    EXPECT_TRUE(create(with_hash));
    with_hash.back() ^= 1;
    // A changed last hash byte must be refused.
    EXPECT_FALSE(create(with_hash));
    auto short_hash = priv;
    put_string(short_hash, h, 20);
    // With three bytes cut, the hash string's length word claims more bytes than remain.
    short_hash.resize(short_hash.size() - 3);
    EXPECT_FALSE(create(short_hash));
    std::vector<std::uint8_t> wrong;
    BignumPtr x1 = bignum_from_hex(m["x"]);
    bignum_decrement(x1.get());
    put_mpint(wrong, x1.get());
    // x − 1 parses as a number, but g to that power is not y.
    EXPECT_FALSE(create(wrong));
}

// Public keys past the sizes OpenSSH accepts are refused when the blob is
// read, before any arithmetic: the time a modular power takes grows with the
// cube of the modulus, so an oversized host key would stall a key exchange.
TEST(PublicKeyBounds, OversizedKeysAreRefusedWhenRead)
{
    // Numbers of an exact bit length: the top bit and the lowest bit set.
    auto number = [](int bits) {
        // Makes ceil(bits / 8) bytes. The first byte holds only the top bit and the last has bit 0
        // set, so number(17) is 01 5a 5b, exactly 17 bits.
        Bytes b((bits + 7) / 8, 0x5a);
        b[0] = std::uint8_t(1u << ((bits - 1) % 8));
        b.back() |= 1;
        return b;
    };
    auto rsa_blob = [&](int e_bits, int n_bits) {
        std::vector<std::uint8_t> blob;
        put_string(blob, "ssh-rsa", 7);
        for (int bits : {e_bits, n_bits}) {
            Bytes v = number(bits);
            // Values whose first byte has bit 7 set, such as the 16384-bit one, get the mpint sign
            // byte.
            if (v[0] & 0x80) v.insert(v.begin(), 0);
            put_string(blob, v.data(), v.size());
        }
        return blob;
    };
    const struct
    {
        int e_bits, n_bits;
        bool accepted;
    } rsa_cases[] = {
        {17, 16384, true},   // the largest modulus, the usual exponent
        {17, 16385, false},  // one bit more
        {64, 4096, true},    // large modulus: the exponent may have 64 bits
        {65, 4096, false},   // but not 65
        {3072, 3072, true},  // small modulus: any exponent
        {17, 60000, false},  // far beyond
    };
    for (const auto& c : rsa_cases) {
        const auto blob = rsa_blob(c.e_bits, c.n_bits);
        void* key = signkey_rsa.new_key(blob.data(), int(blob.size()));
        EXPECT_EQ(key != nullptr, c.accepted) << c.e_bits << " " << c.n_bits;
        // public_key_bits reports the modulus size for an accepted blob and 0 for a refused one.
        EXPECT_EQ(signkey_rsa.public_key_bits(blob.data(), int(blob.size())), c.accepted ? c.n_bits : 0);
        signkey_rsa.free_key(key);
    }

    // SSH-1 keys (bit count, exponent, modulus) follow the same bounds.
    for (const auto& c : rsa_cases) {
        if (c.n_bits > 0xFFFF) continue; // an SSH-1 integer counts its bits in 16 bits
        // In the SSH-1 form, a 4-byte bit count comes first. Then e and n each have a 2-byte bit
        // count followed by the value bytes, with no sign byte.
        Bytes wire(4, 0);
        put_u32_be(wire.data(), std::uint32_t(c.n_bits));
        for (int bits : {c.e_bits, c.n_bits}) {
            wire.push_back(std::uint8_t(bits >> 8));
            wire.push_back(std::uint8_t(bits));
            const Bytes v = number(bits);
            wire.insert(wire.end(), v.begin(), v.end());
        }
        RsaKey key;
        const int used = rsa1_read_public_key(wire.data(), int(wire.size()), &key, nullptr, 0);
        // An accepted key consumes the whole wire form; for a refused one the call returns some
        // other value.
        EXPECT_EQ(used == int(wire.size()), c.accepted) << "SSH-1 " << c.e_bits << " " << c.n_bits;
        rsa_free_key_parts(key);
    }

    auto dss_blob = [&](int p_bits, int q_bits) {
        std::vector<std::uint8_t> blob;
        put_string(blob, "ssh-dss", 7);
        // The values are p and q, then g and y one bit shorter than p.
        for (int bits : {p_bits, q_bits, p_bits - 1, p_bits - 1}) {
            Bytes v = number(bits);
            if (v[0] & 0x80) v.insert(v.begin(), 0);
            put_string(blob, v.data(), v.size());
        }
        return blob;
    };
    const struct
    {
        int p_bits, q_bits;
        bool accepted;
    } dss_cases[] = {{3072, 256, true}, {3073, 160, false}, {2048, 257, false}, {1024, 160, true}};
    for (const auto& c : dss_cases) {
        const auto blob = dss_blob(c.p_bits, c.q_bits);
        void* key = signkey_dss.new_key(blob.data(), int(blob.size()));
        EXPECT_EQ(key != nullptr, c.accepted) << c.p_bits << " " << c.q_bits;
        signkey_dss.free_key(key);
    }
}

TEST(DiffieHellman, SharedSecretsAgreeWithPython)
{
    random_pool_init();
    // Group 1 (RFC 2409 §6.2) and the 2048-bit group of RFC 3526 §3 standing
    // in for a server's group-exchange choice, both from their defining
    // formulas over the digits of pi, computed by Python.
    const std::string gen = std::string(oracle::python()) +
                            " -c '\n"
                            "def atan(x, one):\n"
                            "    t = s = one // x; n = 1; sg = -1\n"
                            "    while t:\n"
                            "        t //= x * x; s += sg * (t // (2 * n + 1)); sg = -sg; n += 1\n"
                            "    return s\n"
                            "one = 1 << 2200\n"
                            "pi = 4 * (4 * atan(5, one) - atan(239, one))\n"
                            "g1 = 2**1024 - 2**960 - 1 + 2**64 * ((pi >> (2200 - 894)) + 129093)\n"
                            "g14 = 2**2048 - 2**1984 - 1 + 2**64 * ((pi >> (2200 - 1918)) + 124476)\n"
                            "print(format(g1, \"x\"), format(g14, \"x\"))'";
    // The program prints both primes in hex on one line, which is read back as two words.
    std::istringstream groups(oracle::run(gen));
    std::string p1, p14;
    groups >> p1 >> p14;

    DhContext* g1 = dh_init_group1();
    // dh_init_group1 must hold the same p that the formula gives.
    EXPECT_EQ(bignum_hex(g1->p), p1);
    BignumPtr p14n = bignum_from_hex(p14), two = bignum_from_hex("2");
    // Group exchange takes the server's p and g; here g = 2.
    DhContext* g14 = dh_setup_group_exchange(p14n.get(), two.get());

    for (DhContext* ctx : {g1, g14}) {
        const std::string p = bignum_hex(ctx->p);
        // With a size of 0, x must lie strictly between 1 and q.
        ConstBignum e = dh_make_e(ctx, 0);
        EXPECT_GT(bignum_compare(ctx->x, bignum_one), 0);
        EXPECT_LT(bignum_compare(ctx->x, ctx->q), 0);
        // The peer: y and f = 2^y mod p, from Python.
        const std::string y = "1b3d5f7092a4c6e8" + std::string(30, '7');
        std::string f = oracle::run(std::string(oracle::python()) + " -c 'print(format(pow(2, 0x" + y +
                                    ", 0x" + p + "), \"x\"))'");
        // Drops the newline that print adds.
        f.pop_back();
        BignumPtr fn = bignum_from_hex(f);
        BignumPtr k(dh_compute_k(ctx, fn.get()));
        ASSERT_TRUE(k);
        // Python's chained == holds only if f^x mod p, e^y mod p and K are one value, that is, if
        // both sides reach the same secret.
        const std::string check =
            oracle::run(std::string(oracle::python()) + " -c 'p=0x" + p + "; print(pow(0x" + f + ", 0x" +
                        bignum_hex(ctx->x) + ", p) == pow(0x" + bignum_hex(e) + ", 0x" + y + ", p) == 0x" +
                        bignum_hex(k.get()) + ")'");
        EXPECT_EQ(check, "True\n");
    }

    // A requested exponent size: bits + 1 bits, still below q.
    dh_make_e(g1, 64);
    // Asking for 64 bits gives an x of exactly 65 bits.
    EXPECT_EQ(bignum_bit_count(g1->x), 65);
    // Asking for as many bits as q has falls back to the masked form.
    dh_make_e(g1, bignum_bit_count(g1->q));
    EXPECT_LT(bignum_compare(g1->x, g1->q), 0);

    // f outside 1 < f < p − 1 gives no K.
    BignumPtr pm1(bignum_copy(g1->p));
    bignum_decrement(pm1.get());
    BignumPtr longer(bignum_mul(g1->p, g1->p));
    // The values 0, 1, p − 1, p and p² all lie outside 1 < f < p − 1.
    for (ConstBignum bad : {ConstBignum(bignum_zero), ConstBignum(bignum_one), ConstBignum(pm1.get()),
                            ConstBignum(g1->p), ConstBignum(longer.get())})
        EXPECT_EQ(dh_compute_k(g1, bad), nullptr);
    // f = 2 lies inside the range, so a K results.
    BignumPtr ok(dh_compute_k(g1, two.get()));
    EXPECT_TRUE(ok);
    dh_free(g1);
    dh_free(g14);
    random_pool_reset();
}

TEST(Tables, NamesAndTags)
{
    // These are the names as sent on the wire, each with a key_tag that differs from it.
    EXPECT_STREQ(signkey_rsa.name, "ssh-rsa");
    EXPECT_STREQ(signkey_rsa.key_tag, "rsa2");
    EXPECT_STREQ(signkey_dss.name, "ssh-dss");
    EXPECT_STREQ(signkey_dss.key_tag, "dss");
    EXPECT_STREQ(kex_dh_group_exchange.name, "diffie-hellman-group-exchange-sha1");
    EXPECT_STREQ(kex_dh_group1.name, "diffie-hellman-group1-sha1");
}

} // namespace
