// Keys, signatures and transactions: public vectors, every v boundary of EIP-155, type-2
// (EIP-1559) transactions, strict decoding of signed transactions, and interoperability with cast.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "eth/hex.hpp"
#include "eth/rlp.hpp"
#include "eth/secp256k1.hpp"
#include "eth/transaction.hpp"
#include "support/vectors.hpp"

using namespace tallyvane;
using namespace tallyvane::eth;

namespace {

using testsupport::hex;
using testsupport::loadVectors;
std::string hex0x(const Hash32& h) { return toHex0x(h); }
U256 u256(const std::string& decimalOrHex) { return U256(decimalOrHex); }

// Unwraps the parse result without checking it, so it suits only keys known to be valid. Refusals
// are tested on PrivateKey::fromHex itself.
PrivateKey keyOf(std::string_view hexKey) { return PrivateKey::fromHex(hexKey).value(); }

const char* kKey46 = "0x4646464646464646464646464646464646464646464646464646464646464646";
const char* kKeyDev0 = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

// A type-2 call with value and data (fees of 30 gwei max, 2 gwei tip).
Tx sampleTx2() {
  // The chain ID is left unset here because signTx fills it in from its argument. A test that
  // encodes this transaction without signing it has to set chainId itself, as the strict decoding
  // test does.
  Tx tx;
  tx.type = TxType::dynamicFee;
  tx.nonce = 7;
  tx.maxPriorityFeePerGas = u256("2000000000");
  tx.maxFeePerGas = u256("30000000000");
  tx.gasLimit = 50000;
  tx.to = parseAddress("0x5FbDB2315678afecb367f032d93F642f64180aa3").value();
  tx.value = u256("1500000000000000000");
  tx.data = hex("0xc6427474");
  return tx;
}

// Legacy counterpart of sampleTx2: same nonce, gas limit, destination, value and data, but a
// single gas price of 1 gwei. v, r and s stay unset, so encoding it directly gives the "unsigned"
// case that the decoder must refuse.
LegacyTx sampleTx() {
  LegacyTx tx;
  tx.nonce = 7;
  tx.gasPrice = u256("1000000000");
  tx.gasLimit = 50000;
  tx.to = parseAddress("0x5FbDB2315678afecb367f032d93F642f64180aa3").value();
  tx.value = u256("1500000000000000000");
  tx.data = hex("0xc6427474");
  return tx;
}

// Runs a command line made only of our own fixed words and hex text; returns its standard output.
std::string runTool(const std::string& commandLine, int* status = nullptr) {
  std::string out;
  // The redirect sends standard error down the same pipe, so a failing tool's own message ends up
  // in the text that the callers print with their status assertion. Callers that compare the text
  // exactly therefore see both streams.
  FILE* p = popen((commandLine + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  // The pipe is drained until fread returns 0, and only then closed. Appending by count keeps the
  // text right when a chunk fills the buffer only partly or holds a zero byte.
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // On POSIX this is a wait status, not the bare exit code: a tool that exits with 1 gives 256.
  // Zero still means a normal exit with code 0, so callers should compare with 0 and nothing else.
  int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
  // char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Integer arguments widen to U256 on the way in. A gas limit of 50000 becomes 0xc350, and zero
// becomes 0x0 rather than an empty 0x.
std::string quantity(const U256& v) {  // 0x-hex without leading zeros, as JSON-RPC writes numbers
  std::stringstream ss;
  ss << std::hex << v;
  return "0x" + ss.str();
}

}  // namespace

// ---- keys ----------------------------------------------------------------------------------

TEST(Keys, PrivateKeyToAddressVectors) {
  auto v = loadVectors("eip55.json");
  // Without this check an empty list would let the loop run zero times and the test pass having
  // compared nothing.
  ASSERT_FALSE(v["private_key_to_address"].empty());
  for (const auto& c : v["private_key_to_address"]) {
    PrivateKey key = keyOf(c["privateKey"].get<std::string>());
    // The public key is compared before the address so that a failure tells the curve
    // multiplication apart from the hashing and checksum steps that follow it.
    EXPECT_EQ(toHex0x(key.publicKey().uncompressed()), c["uncompressedPublicKey"].get<std::string>());
    EXPECT_EQ(key.address().checksum(), c["address"].get<std::string>());
  }
}

// A private key is a number from 1 to n - 1, where n is the order of the secp256k1 group. The two
// constants differ only in the last digit, so they sit on either side of the upper limit.
TEST(Keys, PrivateKeyValidation) {
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string nMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  EXPECT_TRUE(PrivateKey::fromHex(nMinus1).has_value());
  EXPECT_TRUE(PrivateKey::fromHex("0X" + nMinus1).has_value());
  // In order: zero, n itself, a number above n, 31 bytes, 33 bytes, the right length with a digit
  // that is not hex, and no text at all.
  for (const std::string& bad : {std::string(64, '0'), n, std::string(64, 'f'), std::string(62, '1'),
                                 std::string(66, '1'), std::string(63, '1') + "g", std::string()}) {
    auto k = PrivateKey::fromHex(bad);
    ASSERT_FALSE(k.has_value()) << bad;
    // Searching for an empty string finds it at position 0 in any message, so the check for quoted
    // key material would fail on that input for no reason.
    if (!bad.empty()) {
      EXPECT_EQ(k.error().message().find(bad), std::string::npos) << "the error must not quote key material";
    }
  }
  // The byte form has the same length rule, tried one byte short and one byte long. The content
  // would be a valid number, so length is the fault.
  EXPECT_FALSE(PrivateKey::fromBytes(Bytes(31, 1)).has_value());
  EXPECT_FALSE(PrivateKey::fromBytes(Bytes(33, 1)).has_value());
}

TEST(Keys, MovedFromKeyIsWipedAndGeneratedKeysDiffer) {
  PrivateKey a = keyOf(kKey46);
  PrivateKey b = std::move(a);
  // The moved-from key must still expose 32 bytes, now all zero. A plain copy in the move
  // constructor would leave the secret behind in the old object and fail here.
  Bytes wiped(a.bytes().begin(), a.bytes().end());  // NOLINT(bugprone-use-after-move): checking the wipe
  EXPECT_EQ(wiped, Bytes(32, 0));
  // Shows that the key really arrived in b, since clearing both objects would also pass the wipe
  // check.
  EXPECT_EQ(b.address().checksum(), "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F");

  // Two calls must not give the same account; a fixed or repeated random source would show up
  // here.
  auto g1 = PrivateKey::generate();
  auto g2 = PrivateKey::generate();
  ASSERT_TRUE(g1 && g2);
  EXPECT_NE(g1->address(), g2->address());
}

TEST(Signatures, SignRecoverAndRefuseHighS) {
  PrivateKey key = keyOf(kKeyDev0);
  const Hash32 h = keccak256(std::string_view("message"));
  auto sig = key.sign(h);
  ASSERT_TRUE(sig.has_value());
  // For each signature (r, s) the pair (r, n - s) with the other parity also verifies. Keeping s
  // at or below n/2 leaves one accepted form, so nobody can change a transaction's hash without
  // the key.
  EXPECT_LE(sig->sValue(), secp256k1HalfOrder());
  EXPECT_LE(sig->recid, 1);
  EXPECT_EQ(recoverAddress(h, *sig).value(), key.address());

  // The malleable twin (n - s, other parity) is mathematically valid but refused.
  Signature twin = Signature::fromValues(sig->rValue(), secp256k1Order() - sig->sValue(),
                                         static_cast<std::uint8_t>(sig->recid ^ 1));
  EXPECT_FALSE(recoverAddress(h, twin).has_value());

  // One fault per row, with the other values in range: r = 0, s = 0, r = n, s = n, a recovery id
  // past 1, and s one above n/2, the smallest high value. Both r and s must lie in 1 to n - 1.
  struct Bad {
    U256 r, s;
    std::uint8_t recid;
  } bad[] = {{0, 1, 0},
             {1, 0, 0},
             {secp256k1Order(), 1, 0},
             {1, secp256k1Order(), 0},
             {sig->rValue(), sig->sValue(), 2},
             {sig->rValue(), secp256k1HalfOrder() + 1, 0}};
  for (const auto& b : bad) EXPECT_FALSE(recoverAddress(h, Signature::fromValues(b.r, b.s, b.recid)).has_value());
  // s exactly n/2 is still low.
  auto half = recoverAddress(h, Signature::fromValues(sig->rValue(), secp256k1HalfOrder(), 0));
  // This s does not belong to the message, so the test does not insist on success or on a given
  // account. It demands only that a failure, if there is one, is not blamed on high s, which pins
  // the limit as inclusive.
  if (!half) {
    EXPECT_EQ(half.error().message().find("high-s"), std::string::npos);
  }
}

// ---- transactions ---------------------------------------------------------------------------

TEST(Transaction, PublicVectors) {
  auto v = loadVectors("transactions.json");
  // The exact count makes the test fail if the vector file loses or gains an entry.
  ASSERT_EQ(v["vectors"].size(), 3u);
  for (const auto& c : v["vectors"]) {
    const std::string name = c["name"];
    const auto& in = c["input"];
    const auto& ex = c["expected"];
    LegacyTx tx;
    tx.nonce = in["nonce"].get<std::uint64_t>();
    tx.gasPrice = u256(in["gasPrice"]);
    // Gas limit is stored as text in the vectors, whereas nonce and chain ID are JSON numbers,
    // hence the different parsing.
    tx.gasLimit = std::stoull(in["gasLimit"].get<std::string>());
    tx.to = parseAddress(in["to"].get<std::string>()).value();
    tx.value = u256(in["value"]);
    tx.data = hex(in["data"].get<std::string>());
    // A null chain ID in the vector leaves this empty, which selects the signing form from before
    // EIP-155, where the chain is not part of the signed data.
    ChainId chainId;
    if (!in["chainId"].is_null()) chainId = U256(in["chainId"].get<std::uint64_t>());

    // The stages are compared in the order they are computed: signing data, its hash, the
    // signature values, the raw bytes, then the transaction hash. The first mismatch reported is
    // therefore the stage to look at.
    EXPECT_EQ(toHex0x(signingData(tx, chainId)), ex["signingData"].get<std::string>()) << name;
    EXPECT_EQ(hex0x(signingHash(tx, chainId)), ex["signingHash"].get<std::string>()) << name;

    PrivateKey key = keyOf(in["privateKey"].get<std::string>());
    auto signedTx = signTx(tx, key, chainId);
    ASSERT_TRUE(signedTx.has_value()) << name;
    EXPECT_EQ(signedTx->v, U256(ex["v"].get<std::uint64_t>())) << name;
    // Comparing r and s with fixed numbers works only because signing is deterministic. A random
    // nonce in the signature would give other valid values on each run.
    EXPECT_EQ(signedTx->r, u256(ex["r"])) << name;
    EXPECT_EQ(signedTx->s, u256(ex["s"])) << name;
    EXPECT_EQ(toHex0x(signedTx->encode()), ex["rawTransaction"].get<std::string>()) << name;
    EXPECT_EQ(hex0x(signedTx->hash()), ex["transactionHash"].get<std::string>()) << name;

    // Decodes the vector's own bytes rather than our encoding, so an error shared by our encoder
    // and decoder cannot hide itself.
    auto decoded = decodeSignedTx(hex(ex["rawTransaction"].get<std::string>()));
    ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, *signedTx) << name;
    EXPECT_EQ(decoded->signedChainId().value(), chainId) << name;
    EXPECT_EQ(recoverSender(*decoded).value().checksum(), ex["sender"].get<std::string>()) << name;
  }
}

TEST(Transaction, ContractAddressVectors) {
  auto v = loadVectors("create_address.json");
  ASSERT_FALSE(v["vectors"].empty());
  for (const auto& c : v["vectors"]) {
    Address sender = parseAddress(c["input"]["sender"].get<std::string>()).value();
    // The address of a created contract depends on the sender and its nonce alone, so neither a
    // key nor a transaction is needed.
    EXPECT_EQ(contractAddress(sender, c["input"]["nonce"].get<std::uint64_t>()).checksum(),
              c["expected"]["address"].get<std::string>())
        << c["name"];
  }
}

TEST(Transaction, EveryVBoundary) {
  // Each scheme: v takes exactly its two values, and the sender comes back only under them.
  PrivateKey key = keyOf(kKey46);
  const LegacyTx tx = sampleTx();
  // Without a chain, v is 27 plus parity; with one, it is chainId * 2 + 35 plus parity. Chain 1
  // gives 37 or 38, and chain 31337 gives 62709 or 62710. The last row uses chain 2^64 - 1, whose
  // v starts at 2^65 + 33, so any step that narrows v to 64 bits breaks it.
  struct Scheme {
    ChainId chainId;
    U256 v0;  // v for parity 0
  } schemes[] = {{std::nullopt, 27},
                 {U256(1), 37},
                 {U256(31337), 31337 * 2 + 35},
                 {U256("18446744073709551615"), U256("18446744073709551615") * 2 + 35}};
  for (const auto& sc : schemes) {
    auto s = signTx(tx, key, sc.chainId);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->v == sc.v0 || s->v == sc.v0 + 1) << s->v;
    EXPECT_EQ(s->signedChainId().value(), sc.chainId);
    EXPECT_EQ(recoverSender(*s).value(), key.address());
    auto back = decodeSignedTx(s->encode());
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(recoverSender(*back).value(), key.address());

    // The other parity of the same scheme names some other account (or none).
    LegacyTx flipped = *s;
    // Swaps, for example, 37 and 38. The chain and so the signed hash stay the same; only the
    // choice between the two candidate curve points changes.
    flipped.v = (s->v == sc.v0) ? sc.v0 + 1 : sc.v0;
    auto other = recoverSender(flipped);
    if (other) {
      EXPECT_NE(*other, key.address());
    }
  }

  // An EIP-155 signature read under another scheme does not give the signer.
  auto eip = signTx(tx, key, U256(1)).value();
  // 27 and 28 mean no chain, 35 and 36 mean chain 0, 39 and 40 mean chain 2, and the last value
  // means chain 31337. Each implies different signing data from chain 1, so the hash no longer
  // matches the signature and recovery yields another account or an error.
  for (U256 v : {U256(27), U256(28), U256(35), U256(36), U256(39), U256(40), U256(31337 * 2 + 35)}) {
    LegacyTx t = eip;
    t.v = v;
    auto who = recoverSender(t);
    if (who) {
      EXPECT_NE(*who, key.address()) << v;
    }
  }

  // v values no scheme allows: refused by decoding and by recovery.
  for (U256 v : {U256(1), U256(2), U256(26), U256(29), U256(30), U256(33), U256(34)}) {
    // r and s remain those of a good signature, so the refusal must come from v. The values lie
    // below 27 or in the gap from 29 to 34, between the two schemes.
    LegacyTx t = eip;
    t.v = v;
    EXPECT_FALSE(recoverSender(t).has_value()) << v;
    EXPECT_FALSE(t.signedChainId().has_value()) << v;
    EXPECT_FALSE(decodeSignedTx(t.encode()).has_value()) << v;
  }
}

TEST(Transaction, ChainIdLimitsForSigning) {
  PrivateKey key = keyOf(kKey46);
  // Chain 0 is refused; signing without a chain is requested with std::nullopt instead.
  EXPECT_FALSE(signTx(sampleTx(), key, U256(0)).has_value());
  // v = chainId * 2 + 35 + parity has to fit in 256 bits, and 36 is the larger offset. The
  // division rounds down to 2^255 - 19, whose largest v is 2^256 - 2. One chain higher, parity 1
  // would need 2^256, which is out of range.
  const U256 max = (std::numeric_limits<U256>::max() - 36) / 2;
  auto atMax = signTx(sampleTx(), key, max);
  ASSERT_TRUE(atMax.has_value());
  EXPECT_EQ(recoverSender(*atMax).value(), key.address());
  EXPECT_EQ(decodeSignedTx(atMax->encode())->signedChainId().value(), ChainId(max));
  EXPECT_FALSE(signTx(sampleTx(), key, max + 1).has_value());
}

TEST(Transaction, ContractCreationRoundTrip) {
  PrivateKey key = keyOf(kKeyDev0);
  LegacyTx tx = sampleTx();
  // An absent destination means contract creation. The decoder has to bring it back as absent, not
  // as an address of zeros.
  tx.to.reset();
  // Data above 55 bytes uses the long RLP form. Here 6292 is 0x1894, so the length itself takes
  // two bytes and the header is b9 18 94.
  tx.data = Bytes(6292, 0x60);
  auto s = signTx(tx, key, U256(31337)).value();
  auto back = decodeSignedTx(s.encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->to.has_value());
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->encode(), s.encode());
  EXPECT_EQ(recoverSender(*back).value(), key.address());
}

TEST(Transaction, StrictDecodingRefusesMalformedTransactions) {
  PrivateKey key = keyOf(kKey46);
  const LegacyTx good = signTx(sampleTx(), key, U256(1)).value();
  const Bytes raw = good.encode();
  // The unmodified bytes must decode, otherwise the refusals below would prove nothing about the
  // faults introduced.
  ASSERT_TRUE(decodeSignedTx(raw).has_value());

  // Field lists with one field changed in encoded form.
  auto fields = [&] {
    // Takes the signed list apart into fields that are still RLP-encoded. Decoding afresh on each
    // call gives every case its own copy, so one change cannot leak into the next.
    std::vector<Bytes> f;
    const rlp::Item list = rlp::decode(raw).value();
    for (const auto& item : list.items) f.push_back(rlp::encode(item));
    return f;
  };
  // The index is the position in the list: nonce, gas price, gas limit, destination, value, data,
  // v, r, s, counted from 0. The replacement comes already encoded so that forms our integer
  // encoder would not write can be inserted, and the list header is rebuilt to match, leaving the
  // field as the sole fault.
  auto withField = [&](std::size_t i, Bytes enc) {
    auto f = fields();
    f[i] = std::move(enc);
    return rlp::encodeList(f);
  };
  // Replaces s by n - s and swaps v between 37 and 38, which keeps the signature mathematically
  // valid for the same signer. Only the low-s rule can refuse it.
  Bytes highS = [&] {
    LegacyTx t = good;
    t.s = secp256k1Order() - good.s;
    t.v = good.v == 37 ? 38 : 37;
    return t.encode();
  }();
  Bytes tooFew = [&] {
    auto f = fields();
    f.pop_back();
    return rlp::encodeList(f);
  }();
  Bytes tooMany = [&] {
    auto f = fields();
    f.push_back(rlp::encodeUint(std::uint64_t{0}));
    return rlp::encodeList(f);
  }();
  Bytes trailing = raw;
  trailing.push_back(0x00);
  // A legacy transaction starts with an RLP list header, 0xc0 or above. A low first byte marks a
  // typed envelope instead, so the decoder must report the type and not a broken list.
  Bytes typed = raw;
  typed.insert(typed.begin(), 0x01);
  // The list header still announces the full length, one byte more than the input holds.
  Bytes truncated(raw.begin(), raw.end() - 1);
  LegacyTx unsignedTx = sampleTx();

  // Each case names the fault the decoder must report.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // The bad integers sit right at the limits: 18446744073709551616 is 2^64, one past the largest
  // 64-bit value, and 33 bytes is one more than 256 bits allow. 0x0007 and 0x0025 are plausible
  // values, 7 and 37, refused purely for their zero byte, since two encodings of one number would
  // give one transaction two hashes.
  const Case cases[] = {
      {"empty input", {}, "empty"},
      {"a string, not a list", rlp::encodeBytes(raw), "not an RLP list"},
      {"typed envelope", typed, "type"},
      {"8 fields", tooFew, "9 fields"},
      {"10 fields", tooMany, "9 fields"},
      {"trailing byte", trailing, "more than one value"},
      {"truncated", truncated, "exceeds available input"},
      {"unsigned", unsignedTx.encode(), "not signed"},
      {"nonce with a leading zero", withField(0, rlp::encodeBytes(hex("0x0007"))), "leading zero"},
      {"nonce above 64 bits", withField(0, rlp::encodeUint(U256("18446744073709551616"))), "64 bits"},
      {"gas limit above 64 bits", withField(2, rlp::encodeUint(U256("18446744073709551616"))), "64 bits"},
      {"gas price above 256 bits", withField(1, rlp::encodeBytes(Bytes(33, 1))), "256 bits"},
      {"destination of 19 bytes", withField(3, rlp::encodeBytes(Bytes(19, 0x35))), "destination"},
      {"destination of 21 bytes", withField(3, rlp::encodeBytes(Bytes(21, 0x35))), "destination"},
      {"destination as a list", withField(3, rlp::encodeList({})), "destination"},
      {"data as a list", withField(5, rlp::encodeList({})), "data"},
      {"v with a leading zero", withField(6, rlp::encodeBytes(hex("0x0025"))), "leading zero"},
      {"r zero", withField(7, rlp::encodeUint(std::uint64_t{0})), "signature values"},
      {"s zero", withField(8, rlp::encodeUint(std::uint64_t{0})), "signature values"},
      {"r equal to n", withField(7, rlp::encodeUint(secp256k1Order())), "signature values"},
      {"high s", highS, "high-s"},
  };
  for (const auto& c : cases) {
    auto r = decodeSignedTx(c.bytes);
    // Stops the test here on an unexpected success, because the next line reads the error, which
    // exists only after a failure.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_NE(r.error().message().find(c.reason), std::string::npos) << c.what << ": " << r.error().message();
  }
}

TEST(Transaction, KeySignerSignsOnlyForItsAccount) {
  PrivateKey key = keyOf(kKeyDev0);
  SignerFn signer = keySigner(key);
  // The signer receives the chain, the account expected to sign, and the unsigned transaction, and
  // returns the signed one.
  auto ok = signer(U256(31337), key.address(), sampleTx());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->signedChainId().value(), ChainId(31337));
  EXPECT_EQ(recoverSender(*ok).value(), key.address());
  auto pre = signer(std::nullopt, key.address(), sampleTx());
  ASSERT_TRUE(pre.has_value());
  EXPECT_TRUE(pre->v == 27 || pre->v == 28);
  // A request for an account the key does not control must fail. Signing anyway would produce a
  // valid transaction whose recovered sender is not the one asked for.
  EXPECT_FALSE(signer(U256(1), keyOf(kKey46).address(), sampleTx()).has_value());
}

// ---- type 2 (EIP-1559) ------------------------------------------------------------------------

TEST(Type2, SignEncodeDecodeRecoverRoundTrip) {
  PrivateKey key = keyOf(kKeyDev0);
  Tx withList = sampleTx2();
  // One entry with two storage keys and one with none, so both the filled and the empty inner list
  // go through the round trip.
  withList.accessList = {
      {parseAddress("0x5FbDB2315678afecb367f032d93F642f64180aa3").value(), {Hash32{}, keccak256("slot")}},
      {parseAddress("0x0000000000000000000000000000000000000001").value(), {}}};
  Tx creation = sampleTx2();
  creation.to.reset();
  creation.value = 0;
  for (const Tx& tx : {sampleTx2(), withList, creation}) {
    const Tx s = signTx(tx, key, U256(31337)).value();
    EXPECT_EQ(s.chainId, 31337);
    // Type 2 carries the chain in a field of its own, so v is the bare parity with no offset.
    EXPECT_TRUE(s.v == 0 || s.v == 1);
    EXPECT_LE(s.s, secp256k1HalfOrder());
    const Bytes raw = s.encode();
    ASSERT_EQ(raw.at(0), 0x02);
    // The hash covers the type byte as well as the list.
    EXPECT_EQ(s.hash(), keccak256(raw));
    // The signature covers 0x02 || RLP of the first nine fields.
    const rlp::Item list = rlp::decode(ByteView(raw).subspan(1)).value();
    // Rebuilds the signed bytes by hand from the encoded transaction: chain ID up to and including
    // the access list, leaving out parity, r and s. This checks signingData against a second
    // construction rather than against itself.
    std::vector<Bytes> nine;
    for (std::size_t i = 0; i < 9; ++i) nine.push_back(rlp::encode(list.items.at(i)));
    Bytes signing{0x02};
    const Bytes body = rlp::encodeList(nine);
    signing.insert(signing.end(), body.begin(), body.end());
    // No chain is passed because signTx has already stored it in s.chainId, and the type-2 signing
    // data takes it from there.
    EXPECT_EQ(signingData(s, std::nullopt), signing);
    auto back = decodeSignedTx(raw);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->signedChainId().value(), ChainId(31337));
    EXPECT_EQ(recoverSender(*back).value(), key.address());
  }
  // A type-2 transaction always names its chain.
  auto noChain = signTx(sampleTx2(), key, std::nullopt);
  ASSERT_FALSE(noChain.has_value());
  EXPECT_NE(noChain.error().message().find("chain ID"), std::string::npos);
  // Another chain ID gives another signer: the chain ID is signed.
  Tx moved = signTx(sampleTx2(), key, U256(31337)).value();
  // v stays untouched here, unlike in the legacy case, since the chain is not folded into it.
  moved.chainId = 1;
  EXPECT_NE(recoverSender(moved).value(), key.address());
}

TEST(Type2, StrictDecodingRefusesMalformedTransactions) {
  PrivateKey key = keyOf(kKeyDev0);
  const Tx good = signTx(sampleTx2(), key, U256(31337)).value();
  const Bytes raw = good.encode();
  ASSERT_TRUE(decodeSignedTx(raw).has_value());

  auto fields = [&] {
    std::vector<Bytes> f;
    const rlp::Item list = rlp::decode(ByteView(raw).subspan(1)).value();
    for (const auto& item : list.items) f.push_back(rlp::encode(item));
    return f;
  };
  auto envelope = [](const std::vector<Bytes>& f) {
    // Puts the type byte in front of the list; it lies outside the RLP, which is why fields()
    // skips one byte before decoding.
    Bytes out{0x02};
    const Bytes body = rlp::encodeList(f);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // Positions from 0: chain ID, nonce, tip, max fee, gas limit, destination, value, data, access
  // list, parity, r, s. Compared with the legacy list, nonce moves to 1 and r to 10.
  auto withField = [&](std::size_t i, Bytes enc) {
    auto f = fields();
    f[i] = std::move(enc);
    return envelope(f);
  };
  auto without = [&] {
    auto f = fields();
    f.pop_back();
    return envelope(f);
  };
  auto extra = [&] {
    auto f = fields();
    f.push_back(rlp::encodeUint(std::uint64_t{0}));
    return envelope(f);
  };
  // A well-sized address and storage key, so that in each access list case only the part named is
  // wrong.
  const Bytes addr20(20, 0x11);
  const Bytes key32(32, 0x22);
  // Expects entries that are already encoded and wraps them as field 8, which allows entries of
  // the wrong shape.
  auto accessList = [&](std::vector<Bytes> entries) { return withField(8, rlp::encodeList(entries)); };
  Bytes highS = [&] {
    Tx t = good;
    t.s = secp256k1Order() - good.s;
    t.v = good.v == 0 ? 1 : 0;
    return t.encode();
  }();
  Bytes trailing = raw;
  trailing.push_back(0x00);
  Bytes type1 = raw;
  // The type byte is overwritten, not inserted, so the list behind it stays well formed and only
  // the type can be the reason for refusal.
  type1[0] = 0x01;
  Bytes type3 = raw;
  type3[0] = 0x03;
  Tx unsignedTx = sampleTx2();
  // With the chain ID left at zero the decoder could complain about that first and hide the "not
  // signed" fault this case is after.
  unsignedTx.chainId = 31337;

  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // 0x80 is an empty RLP string, so that case has a payload of the wrong kind rather than none.
  // 0x007a69 is 31337 and 0x0006fc23ac00 is 30 gwei, the fields' true values with a zero byte in
  // front. Integer zero is written as the empty string, so a parity of one 0x00 byte also counts
  // as a leading zero. Parity 27 is the legacy value, which has no meaning here.
  const Case cases[] = {
      {"type byte alone", {0x02}, "empty"},
      {"type byte and a string", Bytes{0x02, 0x80}, "not an RLP list"},
      {"type 1", type1, "type"},
      {"type 3", type3, "type"},
      {"11 fields", without(), "12 fields"},
      {"13 fields", extra(), "12 fields"},
      {"trailing byte", trailing, "more than one value"},
      {"unsigned", unsignedTx.encode(), "not signed"},
      {"chain ID 0", withField(0, rlp::encodeUint(std::uint64_t{0})), "chain ID"},
      {"chain ID with a leading zero", withField(0, rlp::encodeBytes(hex("0x007a69"))), "leading zero"},
      {"nonce above 64 bits", withField(1, rlp::encodeUint(U256("18446744073709551616"))), "64 bits"},
      {"tip above 256 bits", withField(2, rlp::encodeBytes(Bytes(33, 1))), "256 bits"},
      {"max fee with a leading zero", withField(3, rlp::encodeBytes(hex("0x0006fc23ac00"))), "leading zero"},
      {"gas limit above 64 bits", withField(4, rlp::encodeUint(U256("18446744073709551616"))), "64 bits"},
      {"destination of 19 bytes", withField(5, rlp::encodeBytes(Bytes(19, 0x35))), "destination"},
      {"data as a list", withField(7, rlp::encodeList({})), "data"},
      {"access list as a string", withField(8, rlp::encodeBytes({})), "access list"},
      {"access entry as a string", accessList({rlp::encodeBytes(addr20)}), "access list"},
      {"access entry of one item", accessList({rlp::encodeList({rlp::encodeBytes(addr20)})}), "access list"},
      {"access address of 19 bytes",
       accessList({rlp::encodeList({rlp::encodeBytes(Bytes(19, 0x11)), rlp::encodeList({})})}), "access list"},
      {"access keys as a string", accessList({rlp::encodeList({rlp::encodeBytes(addr20), rlp::encodeBytes(key32)})}),
       "access list"},
      {"access key of 31 bytes",
       accessList({rlp::encodeList({rlp::encodeBytes(addr20), rlp::encodeList({rlp::encodeBytes(Bytes(31, 2))})})}),
       "access list"},
      {"yParity 2", withField(9, rlp::encodeUint(std::uint64_t{2})), "yParity"},
      {"yParity 27", withField(9, rlp::encodeUint(std::uint64_t{27})), "yParity"},
      {"yParity 0 written 0x00", withField(9, rlp::encodeBytes(Bytes{0x00})), "leading zero"},
      {"r zero", withField(10, rlp::encodeUint(std::uint64_t{0})), "signature values"},
      {"s equal to n", withField(11, rlp::encodeUint(secp256k1Order())), "signature values"},
      {"high s", highS, "high-s"},
  };
  for (const auto& c : cases) {
    auto r = decodeSignedTx(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_NE(r.error().message().find(c.reason), std::string::npos) << c.what << ": " << r.error().message();
  }
}

// ---- interoperability with cast ---------------------------------------------------------------

TEST(CastInterop, SignedTransactionsDecodeToTheSameFieldsAndSender) {
  const auto cast = testsupport::npmTool("cast");
  // GTEST_SKIP returns from the test, so a machine without the tool reports a skip instead of a
  // failure.
  if (!std::filesystem::exists(cast)) GTEST_SKIP() << "cast not installed";
  PrivateKey key = keyOf(kKeyDev0);

  LegacyTx creation = sampleTx();
  creation.to.reset();
  creation.value = 0;
  const std::pair<LegacyTx, ChainId> cases[] = {
      {sampleTx(), U256(31337)}, {sampleTx(), U256(1)}, {sampleTx(), std::nullopt}, {creation, U256(31337)}};
  for (const auto& [tx, chainId] : cases) {
    LegacyTx s = signTx(tx, key, chainId).value();
    int status = 0;
    std::string out = runTool(cast.string() + " decode-transaction " + toHex0x(s.encode()), &status);
    ASSERT_EQ(status, 0) << out;
    auto j = nlohmann::json::parse(out);
    if (j.is_string()) j = nlohmann::json::parse(j.get<std::string>());  // cast prints the JSON as a JSON string
    EXPECT_EQ(j["signer"], lower(key.address().checksum()));
    EXPECT_EQ(j["type"], "0x0");
    EXPECT_EQ(j["nonce"], quantity(tx.nonce));
    EXPECT_EQ(j["gasPrice"], quantity(tx.gasPrice));
    EXPECT_EQ(j["gas"], quantity(tx.gasLimit));
    // For a contract creation the output may either omit the destination or give it as null; both
    // are accepted.
    if (tx.to) {
      EXPECT_EQ(j["to"], tx.to->lowerHex());
    } else {
      EXPECT_TRUE(!j.contains("to") || j["to"].is_null()) << j.dump();
    }
    EXPECT_EQ(j["value"], quantity(tx.value));
    EXPECT_EQ(j["input"], toHex0x(tx.data));
    EXPECT_EQ(j["v"], quantity(s.v));
    // Parsed to numbers before comparing, so padding zeros in the tool's text make no difference.
    EXPECT_EQ(u256(j["r"].get<std::string>()), s.r);
    EXPECT_EQ(u256(j["s"].get<std::string>()), s.s);
    EXPECT_EQ(j["hash"], hex0x(s.hash()));
    if (chainId) {
      EXPECT_EQ(j["chainId"], quantity(*chainId));
    } else {
      EXPECT_TRUE(!j.contains("chainId") || j["chainId"].is_null()) << j.dump();
    }
  }
}

// Type 2 both ways: cast signs the same fields to the same bytes (signatures are deterministic), we
// decode what cast makes, and cast decodes what we make to the same fields.
TEST(CastInterop, Type2BytesEqualCastsBothWays) {
  const auto cast = testsupport::npmTool("cast");
  if (!std::filesystem::exists(cast)) GTEST_SKIP() << "cast not installed";
  const char* keyHex = kKeyDev0;
  PrivateKey key = keyOf(keyHex);
  Tx creation = sampleTx2();
  creation.to.reset();
  creation.value = 0;
  creation.data = hex("0x60006000f3");
  creation.nonce = 0;
  // Covers the small end: a tip of zero, encoded as an empty string, a max fee of 1, and no call
  // data, which also exercises the command line without a data argument.
  Tx zeroTip = sampleTx2();
  zeroTip.maxPriorityFeePerGas = 0;
  zeroTip.maxFeePerGas = 1;
  zeroTip.data.clear();
  const std::pair<Tx, U256> cases[] = {{sampleTx2(), U256(31337)}, {creation, U256(1)}, {zeroTip, U256(5)}};
  for (const auto& [tx, chainId] : cases) {
    const Tx ours = signTx(tx, key, chainId).value();
    // Nonce, gas limit, both fees and chain are all spelled out, as any value the tool chose for
    // itself would change the signed bytes. --gas-price carries the max fee and
    // --priority-gas-price the tip.
    std::string line = cast.string() + " mktx --private-key " + keyHex + " --chain " + chainId.str() + " --nonce " +
                       std::to_string(tx.nonce) + " --gas-limit " + std::to_string(tx.gasLimit) +
                       " --priority-gas-price " + tx.maxPriorityFeePerGas.str() + " --gas-price " +
                       tx.maxFeePerGas.str() + " --value " + tx.value.str();
    // A call appends the destination and, if there is any, the data; a creation appends --create
    // and the init code.
    line += tx.to ? " " + tx.to->lowerHex() + (tx.data.empty() ? "" : " " + toHex0x(tx.data))
                  : " --create " + toHex0x(tx.data);
    int status = 0;
    std::string out = runTool(line, &status);
    ASSERT_EQ(status, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The strongest check available: equal text means equal field order, integer encoding and
    // signature. The line ends are stripped first because the tool prints one after the hex.
    EXPECT_EQ(out, toHex0x(ours.encode()));
    auto theirs = decodeSignedTx(fromHex(out).value());
    ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
    EXPECT_EQ(*theirs, ours);
    EXPECT_EQ(recoverSender(*theirs).value(), key.address());
  }

  // cast reads our encoding, access list included.
  Tx withList = sampleTx2();
  withList.accessList = {{parseAddress("0x5FbDB2315678afecb367f032d93F642f64180aa3").value(), {keccak256("slot")}}};
  for (const Tx& tx : {sampleTx2(), withList}) {
    const Tx s = signTx(tx, key, U256(31337)).value();
    int status = 0;
    std::string out = runTool(cast.string() + " decode-transaction " + toHex0x(s.encode()), &status);
    ASSERT_EQ(status, 0) << out;
    auto j = nlohmann::json::parse(out);
    if (j.is_string()) j = nlohmann::json::parse(j.get<std::string>());
    EXPECT_EQ(j["signer"], lower(key.address().checksum()));
    EXPECT_EQ(j["type"], "0x2");
    EXPECT_EQ(j["chainId"], quantity(U256(31337)));
    EXPECT_EQ(j["nonce"], quantity(tx.nonce));
    EXPECT_EQ(j["maxPriorityFeePerGas"], quantity(tx.maxPriorityFeePerGas));
    EXPECT_EQ(j["maxFeePerGas"], quantity(tx.maxFeePerGas));
    EXPECT_EQ(j["gas"], quantity(tx.gasLimit));
    EXPECT_EQ(j["to"], tx.to->lowerHex());
    EXPECT_EQ(j["value"], quantity(tx.value));
    EXPECT_EQ(j["input"], toHex0x(tx.data));
    EXPECT_EQ(j["yParity"], quantity(s.v));
    EXPECT_EQ(j["hash"], hex0x(s.hash()));
    // An assertion rather than an expectation, because the lines below index the first entry.
    ASSERT_EQ(j["accessList"].size(), tx.accessList.size()) << j.dump();
    if (!tx.accessList.empty()) {
      EXPECT_EQ(j["accessList"][0]["address"], tx.accessList[0].address.lowerHex());
      EXPECT_EQ(j["accessList"][0]["storageKeys"][0], hex0x(tx.accessList[0].storageKeys[0]));
    }
  }
}

TEST(CastInterop, WalletAddressAgreesWithOurDerivation) {
  const auto cast = testsupport::npmTool("cast");
  if (!std::filesystem::exists(cast)) GTEST_SKIP() << "cast not installed";
  for (int i = 0; i < 3; ++i) {
    // Fresh keys on each run, so the comparison is not tied to the fixed keys used above.
    PrivateKey key = PrivateKey::generate().value();
    int status = 0;
    std::string out = runTool(cast.string() + " wallet address --private-key " + toHex0x(key.bytes()), &status);
    ASSERT_EQ(status, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Compares the mixed-case text as it stands, so the checksum capitals must agree as well as
    // the digits.
    EXPECT_EQ(out, key.address().checksum());
  }
}
