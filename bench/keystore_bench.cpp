// Unlocking a key file against the raw scrypt of the same parameters (the floor) and against
// `cast wallet decrypt-keystore` on the same file.
//
//   keystore_bench [repetitions-for-N4096]
#include <fcntl.h>
#include <libscrypt.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "eth/keys/keyfile.hpp"
#include "eth/keys/keystore.hpp"

// Times three ways of opening the same freshly written key file and sets them beside a bare scrypt
// run with equal parameters. For each parameter set, benchParams creates an account, measures the
// raw derivation first, then passes that result to every later row as the baseline. The measured
// operations are callables returning bool, and a false result ends the process, so a failing path
// never yields a figure. All parameter sets share one temporary directory, which main creates and
// removes.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallyvane;
using namespace tallyvane::eth;
using Clock = std::chrono::steady_clock;

struct Stats {
  double median = 0;
  double min = 0;
};

// Needs reps of at least 1, since the results are read from a non-empty vector; main clamps its
// counts for this. After sorting, index size/2 is the median: 15 runs give the eighth value, while
// an even count such as 4 gives the upper of the two middle values.
Stats measure(int reps, const std::function<bool()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    if (!fn()) {
      std::fprintf(stderr, "operation failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

// The first argument must be a path to the program, because posix_spawn does not search PATH. The
// pointers in argv borrow from args, which outlives the call. Waiting for the child makes the
// caller's timing cover its whole life, and only a normal exit with status 0 counts as success.
bool runQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The percentage compares medians: 103 ms against a floor of 100 ms prints +3.0%.
void row(const char* what, const Stats& s, const Stats& floor) {
  std::printf("  %-44s median %9.1f ms   min %9.1f ms   %+6.1f%% vs floor\n", what, s.median, s.min,
              100.0 * (s.median - floor.median) / floor.median);
}

void benchParams(const fs::path& dir, const ScryptParams& params, int reps, const std::string& cast) {
  std::printf("scrypt N=%llu r=%u p=%u, %d runs each\n", static_cast<unsigned long long>(params.n), params.r, params.p,
              reps);
  const std::string pass = "benchmark passphrase";
  KeyStore writer(dir, params);
  auto account = writer.newAccount(pass);
  if (!account) {
    std::fprintf(stderr, "newAccount: %s\n", account.error().what());
    std::exit(1);
  }
  std::array<std::uint8_t, 32> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 32> out{};

  // Tests N < 2^(16 r). The first operand also keeps the shift below 64 bits: r=8 gives 128 and
  // short-circuits, while r=1 compares 2^18 with 2^16 and selects libscrypt.
  const bool viaOpenssl = 16u * params.r >= 64u || params.n < (std::uint64_t{1} << (16u * params.r));
  const Stats floor = measure(reps, [&] {
    if (viaOpenssl)
      return EVP_PBE_scrypt(pass.data(), pass.size(), salt.data(), salt.size(), params.n, params.r, params.p,
                            std::uint64_t{1} << 30, out.data(), out.size()) == 1;
    return libscrypt_scrypt(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size(), salt.data(), salt.size(),
                            params.n, params.r, params.p, out.data(), out.size()) == 0;
  });
  std::printf("  %-44s median %9.1f ms   min %9.1f ms\n",
              viaOpenssl ? "raw scrypt (OpenSSL EVP_PBE_scrypt)" : "raw scrypt (libscrypt)", floor.median, floor.min);
  row("decryptKeyFile (parse, KDF, MAC, AES)",
      measure(reps,
              [&] {
                auto text = readSmallFile(account->url.path);
                return text && decryptKeyFile(*text, pass).has_value();
              }),
      floor);
  row("KeyStore::unlock (list, find, read, decrypt)",
      measure(reps,
              [&] {
                // A new KeyStore in each run keeps its set-up inside the timing, and the account
                // carries only an address, so the file has to be found.
                KeyStore ks(dir, params);
                return ks.unlock(Account{account->address, {}}, pass).has_value();
              }),
      floor);
  if (!cast.empty() && viaOpenssl) {
    row("cast wallet decrypt-keystore (subprocess)",
        measure(reps,
                [&] {
                  return runQuiet({cast, "wallet", "decrypt-keystore", "-k", dir.string(),
                                   fs::path(account->url.path).filename().string(), "--unsafe-password", pass});
                }),
        floor);
  }
  std::error_code ec;
  // Leaves the shared directory without this key, so the next parameter set's listing does not
  // include it.
  fs::remove(account->url.path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1.
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/tv-keystore-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir(tmpl);
  // The native binary: node_modules/.bin/cast is a node launcher whose start-up would be timed too.
  std::string cast = std::string(TALLYVANE_SOURCE_DIR) + "/node_modules/@foundry-rs/cast-linux-amd64/bin/cast";
  if (::access(cast.c_str(), X_OK) != 0) {
    std::printf("(cast not found at %s: its rows are left out)\n", cast.c_str());
    // An empty path tells benchParams to skip the subprocess row.
    cast.clear();
  }
  benchParams(dir, {4096, 8, 6}, reps, cast);
  benchParams(dir, {std::uint64_t{1} << 18, 8, 1}, std::max(3, reps / 5), cast);
  // Key files that OpenSSL refuses (N >= 2^(16 r)) go through libscrypt.
  benchParams(dir, {std::uint64_t{1} << 18, 1, 8}, std::max(3, reps / 5), cast);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
