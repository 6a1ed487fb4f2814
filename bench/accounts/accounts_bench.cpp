// Cost of checking a presented secret: a password against the stored derived
// form at the iteration count that new hashes get, against a plain stored
// password, and a cloud ticket; and the time of each kind of login refusal.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "accounts/cloud_ticket.h"
#include "accounts/password_hash.h"
#include "accounts/session_registry.h"
#include "base/base64.h"
#include "crypto/secret_compare.h"

namespace {

using namespace rudodivo;

void BM_VerifyDerivedAtStoredIterations(benchmark::State& state)
{
    const std::string stored = PasswordHash::hash("correct horse battery staple");
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordHash::verify("correct horse battery staple", stored));
    state.counters["iterations"] = PasswordHash::iterations;
}
BENCHMARK(BM_VerifyDerivedAtStoredIterations)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_VerifyDerivedAtMaximumIterations(benchmark::State& state)
{
    const std::vector<uint8_t> salt(PasswordHash::saltBytes, 1);
    const auto key = PasswordHash::derive("pw", salt, PasswordHash::maxIterations);
    const std::string stored = std::string(PasswordHash::prefix) + std::to_string(PasswordHash::maxIterations) + "$" +
                               base64Encode(salt) + "$" + base64Encode(*key);
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordHash::verify("pw", stored));
}
BENCHMARK(BM_VerifyDerivedAtMaximumIterations)->Unit(benchmark::kMillisecond);

void BM_VerifyPlain(benchmark::State& state)
{
    const std::string stored(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordHash::verify(stored, stored));
}
BENCHMARK(BM_VerifyPlain)->Arg(16)->Arg(4096);

void BM_VerifyTicket(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    std::vector<uint8_t> publicKey(32);
    size_t publicLength = publicKey.size();
    EVP_PKEY_get_raw_public_key(key, publicKey.data(), &publicLength);
    const std::string claims =
        R"({"v":1,"production":"default","username":"anna","issuedAt":1700000000000,"expiresAt":4102444800000})";
    std::vector<uint8_t> signature(64);
    size_t signatureLength = signature.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, signature.data(), &signatureLength, reinterpret_cast<const uint8_t*>(claims.data()),
                   claims.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    const std::string ticket =
        base64Encode(std::vector<uint8_t>(claims.begin(), claims.end())) + "." + base64Encode(signature);
    const std::vector<std::string> keys = {base64Encode(publicKey)};
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(CloudTicket::verify(ticket, "anna", "default", now, keys));
}
BENCHMARK(BM_VerifyTicket)->Unit(benchmark::kMicrosecond);

// The four refusals a prober could compare: unknown user, disabled account,
// account without a stored secret, wrong password for a derived form. They
// take turns in one loop, so that noise favours none; each counter is the
// mean time of one refusal in ms, `spread` the slowest mean over the fastest.
void BM_LoginRefusals(benchmark::State& state)
{
    const std::string stored = PasswordHash::hash("correct horse battery staple");
    SessionRegistry registry({UserRecord("hana", stored, UserRole::operator_, "Hana", true),
                              UserRecord("ivan", stored, UserRole::operator_, "Ivan", false),
                              UserRecord("jana", "", UserRole::operator_, "Jana", true)},
                             "default", std::vector<std::string>{});
    const std::array<const char*, 4> names = {"unknown", "disabled", "noSecret", "wrongPassword"};
    const std::array<std::string, 4> usernames = {"zoe", "ivan", "jana", "hana"};
    std::array<std::chrono::nanoseconds, 4> spent{};
    int64_t rounds = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < usernames.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(registry.login(usernames[i], "correct horse battery stapler", false));
            spent[i] += std::chrono::steady_clock::now() - start;
        }
        ++rounds;
    }
    std::array<double, 4> means{};
    for (size_t i = 0; i < spent.size(); ++i) {
        means[i] = std::chrono::duration<double, std::milli>(spent[i]).count() / static_cast<double>(rounds);
        state.counters[names[i]] = means[i];
    }
    state.counters["spread"] =
        *std::max_element(means.begin(), means.end()) / *std::min_element(means.begin(), means.end());
}
BENCHMARK(BM_LoginRefusals)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
