// The test harness itself: the local chain, the faucet shim, the fake node and the process runner.
#include <gtest/gtest.h>

#include "support/anvil.hpp"
#include "support/fake_node.hpp"

namespace tallyvane::testsupport {
namespace {

using nlohmann::json;

class HarnessTest : public AnvilSuite {};

TEST_F(HarnessTest, NodeAnswersAndHasDevAccounts) {
  auto& n = node();
  EXPECT_EQ(n.chainId(), 31337u);
  ASSERT_EQ(n.accounts().size(), 10u);
  EXPECT_EQ(n.accounts()[0].address, "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
  EXPECT_EQ(n.accounts()[0].privateKey, "0xa96c63994b28db34f2a83f2685318bef97bf9bc0a8089260553b72727189361a");
  EXPECT_TRUE(std::filesystem::exists(n.ipcPath()));
  // The height comes back as a 0x-prefixed hex string, which base 16 accepts. Comparing with the
  // height read just before keeps the check independent of blocks mined earlier.
  auto before = std::stoull(n.rpc("eth_blockNumber").get<std::string>(), nullptr, 16);
  n.mine(2);
  EXPECT_EQ(std::stoull(n.rpc("eth_blockNumber").get<std::string>(), nullptr, 16), before + 2);
  EXPECT_THROW(n.rpc("no_such_method"), std::runtime_error);
}

TEST_F(HarnessTest, FaucetFundsAndForwardsJsonRpc) {
  auto& n = node();
  const std::string who = "0x00000000000000000000000000000000000000aa";
  auto& f = n.faucet();
  EXPECT_EQ(httpGet(f.url() + "/faucet?address=" + who).status, 200);
  // One grant is 100 * 10^18 wei, and the second call below doubles it to 200 * 10^18. The exact
  // values hold only while nothing else pays this address.
  EXPECT_EQ(n.balance(who), "0x56bc75e2d63100000");
  EXPECT_EQ(httpGet(f.url() + "/faucet?address=" + who).status, 200);
  EXPECT_EQ(n.balance(who), "0xad78ebc5ac6200000");
  EXPECT_EQ(httpGet(f.url() + "/faucet?address=nonsense").status, 400);
  auto r = httpPost(f.url(), R"({"jsonrpc":"2.0","id":7,"method":"eth_chainId","params":[]})");
  EXPECT_EQ(r.status, 200);
  // 0x7a69 is 31337, the chain ID the node itself reports.
  EXPECT_EQ(json::parse(r.body)["result"], "0x7a69");
  f.forceStatus(404);
  EXPECT_EQ(httpGet(f.url() + "/faucet?address=" + who).status, 404);
  // Only the two successful grants count: the malformed address and the request answered with the
  // forced 404 leave no entry.
  EXPECT_EQ(f.funded().size(), 2u);
}

TEST(FakeNodeTest, AnswersEachFault) {
  FakeNode fake;
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"m","params":[]})";
  EXPECT_EQ(json::parse(httpPost(fake.url(), call).body)["result"]["method"], "m");
  auto batch = json::parse(httpPost(fake.url(), "[" + call + R"(,{"jsonrpc":"2.0","id":2,"method":"n"}])").body);
  // The call with ID 1 was sent first, yet ID 2 leads the reply, so a client has to match batch
  // answers by ID, not position.
  EXPECT_EQ(batch[0]["id"], 2);
  fake.setFault(FakeNode::Fault::Http500);
  EXPECT_EQ(httpPost(fake.url(), call).status, 500);
  fake.setFault(FakeNode::Fault::TruncatedJson);
  // With exceptions turned off, parse returns a discarded value for the cut-off body.
  EXPECT_TRUE(json::parse(httpPost(fake.url(), call).body, nullptr, false).is_discarded());
  fake.setFault(FakeNode::Fault::DropConnection);
  EXPECT_THROW(httpPost(fake.url(), call), std::runtime_error);
  // The batch counts as one body, and the request whose connection was dropped is recorded too.
  EXPECT_EQ(fake.bodies().size(), 5u);
}

TEST(ProcessTest, CapturesOutputAndStatus) {
  // cat ends only at end of input, so this also needs runProcess to close the child's standard
  // input after "hello".
  auto r = runProcess({"/bin/sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exitCode, 3);
  auto cast = runProcess({npmTool("cast").string(), "--version"});
  EXPECT_EQ(cast.exitCode, 0);
  EXPECT_NE(cast.out.find("1.7.1"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane::testsupport
