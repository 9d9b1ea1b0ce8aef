#include "crypto/runtime_key_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/codec/base64.h"
#include "crypto/testing/key_fixtures.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

using namespace cryptotest;
using crypto::CRuntimeKeyStore;

std::vector<std::string> StoredIds(const CRuntimeKeyStore& store) {
    std::vector<std::string> ids;
    store.GetKeySetIds(ids);
    for (std::string& id : ids)
        id = id.substr(0, 2);
    return ids;
}

TEST(RuntimeKeyStore, KeepsCopiesByIdentifier) {
    CRuntimeKeyStore store;
    const crypto::key_set_ptr mine = Set(Id(1), crypto::enUserRole);
    store.AddKeySet(mine);
    mine->AddRepairRecord(Id(9), Secure("x"));
    mine->SetRole(crypto::enMetaRole);
    const crypto::key_set_ptr stored = store.GetKeySet(*Id(1));
    EXPECT_NE(stored, mine);
    EXPECT_FALSE(stored->HasRepairRecords());
    EXPECT_EQ(stored->GetRole(), crypto::enUserRole);
    EXPECT_EQ(store.FindKeySet(Id(1)), stored);  // lookups hand out the stored object

    store.AddKeySet(*Set(Id(1), crypto::enAgentRole));
    EXPECT_EQ(StoredIds(store), std::vector<std::string>{"01"});
    EXPECT_EQ(store.GetKeySet(Id(1))->GetRole(), crypto::enAgentRole);

    crypto::CKeySetCollection more;
    for (const crypto::key_set_ptr& set :
         {Set(Id(3)), Set(Id(2), crypto::enUserRole), Set(Id(3), crypto::enMetaRole)})
        more.Add(set);
    store.AddKeySets(more);
    EXPECT_EQ(StoredIds(store), (std::vector<std::string>{"01", "02", "03"}));
    EXPECT_EQ(store.GetKeySet(Id(3))->GetRole(), crypto::enMetaRole);

    std::vector<crypto::key_set_ptr> ofRole = {Set(Id(7))};
    store.GetKeySetsOfRole(crypto::enUserRole, ofRole);
    ASSERT_EQ(ofRole.size(), 2u);
    EXPECT_EQ(ofRole[1], store.GetKeySet(Id(2)));
    store.GetKeySetsOfRole(crypto::enSessionRole, ofRole);
    EXPECT_EQ(ofRole.size(), 2u);
    std::vector<crypto::key_set_ptr> copies;
    store.GetKeySets(copies);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_NE(copies[0], store.GetKeySet(Id(1)));
    EXPECT_TRUE(copies[2]->IsEqual(store.GetKeySet(Id(3))));

    store.RemoveKeySets({Id(2), Id(8)});
    EXPECT_EQ(StoredIds(store), (std::vector<std::string>{"01", "03"}));
    EXPECT_EQ(testsupport::FailureOf([&] {
                  store.RemoveKeySets({Id(1), crypto::key_set_id_ptr()});
              }),
              "Key set ID is not specified.");
    EXPECT_EQ(StoredIds(store), (std::vector<std::string>{"01", "03"}));  // nothing removed
}

TEST(RuntimeKeyStore, FailuresAndBase64Lookups) {
    CRuntimeKeyStore store;
    store.AddKeySet(Set(Id(0)));
    const std::string id = Id(0)->ToString();
    const std::string raw(reinterpret_cast<const char*>(Id(0)->GetRaw().bytes.data()), 16);
    EXPECT_EQ(store.FindKeySet(Base64Encode(raw.data(), raw.size())), store.GetKeySet(Id(0)));
    for (const std::string& text : {Base64Encode(raw.data(), 15), Base64Encode((raw + "x").data(), 17),
                                    std::string(), std::string("!!not base64!!"), std::string("AAEC=AwQ")})
        EXPECT_FALSE(store.FindKeySet(text)) << text;
    EXPECT_EQ(testsupport::FailureOf([&] { store.GetKeySet(*Id(0x10)); }),
              "Key set (id: '101112131415161718191a1b1c1d1e1f') doesn't exist in runtime store.");
    EXPECT_EQ(testsupport::FailureOf([&] { store.GetKeySet(crypto::key_set_id_ptr()); }),
              "Key set ID is not specified.");
    EXPECT_EQ(testsupport::FailureOf([&] { store.FindKeySet(crypto::key_set_id_ptr()); }),
              "Key set ID is not specified.");
    EXPECT_EQ(testsupport::FailureOf([&] { store.AddKeySet(crypto::key_set_ptr()); }),
              "Key set is not specified.");
}

TEST(RuntimeKeyStore, PoliciesAndClones) {
    CRuntimeKeyStore store;
    store.AddKeySet(Set(Id(1)));
    store.AddKeySet(Set(Id(2)));
    const crypto::key_set_id_ptr target = Id(2);
    store.SetPolicy2(crypto::CCryptoPolicy(true, target, false));
    store.SetPolicy3(crypto::CCryptoPolicy(true, crypto::key_set_id_ptr(), true));
    const crypto::runtime_key_store_ptr clone = store.Clone();

    store.RemoveAllKeySets();
    EXPECT_EQ(StoredIds(store), std::vector<std::string>{});
    EXPECT_EQ(store.GetPolicy2().GetTargetKeySetId(), target);
    EXPECT_FALSE(store.GetPolicy1().IsProcessingEnabled());

    EXPECT_EQ(StoredIds(*clone), (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(clone->GetPolicy2().GetTargetKeySetId(), target);  // shared
    EXPECT_EQ(clone->GetPolicy3().GetPolicy(), crypto::enDecrypt);
    EXPECT_TRUE(clone->GetPolicy3().GetAuxFlag());
    clone->AddKeySet(Set(Id(5)));
    EXPECT_EQ(StoredIds(store), std::vector<std::string>{});
}

TEST(RuntimeKeyStore, ConcurrentAddsFindsAndRemoves) {
    CRuntimeKeyStore store;
    std::vector<std::thread> threads;
    for (uint8_t t = 0; t < 4; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 300; ++i) {
                const crypto::key_set_id_ptr id = Id(static_cast<uint8_t>(t * 50 + i % 50), 0);
                store.AddKeySet(Set(id));
                if (const crypto::key_set_ptr found = store.FindKeySet(id)) (void)found->ToString();
                std::vector<crypto::key_set_ptr> all;
                store.GetKeySets(all);
                if (i % 3 == 0) store.RemoveKeySets({id});
                (void)store.Clone();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> ids;
    store.GetKeySetIds(ids);
    EXPECT_LE(ids.size(), 200u);
}

TEST(RuntimeKeyStore, RandomIdsSurviveEveryForm) {
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) {
        const testsupport::CommandResult rand = testsupport::RunCommand({"openssl", "rand", "-hex", "16"});
        ASSERT_EQ(rand.exitCode, 0) << rand.err;
        texts.push_back(rand.out.substr(0, 32));
    }
    std::string input;
    for (const std::string& text : texts)
        input += text + "\n";
    const auto base64 = testsupport::PythonOracle(
        "import base64, sys\nfor line in sys.stdin.read().split():\n    "
        "print(base64.b64encode(bytes.fromhex(line)).decode())\n",
        input, texts.size());
    CRuntimeKeyStore store;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const crypto::CKeySetId id(crypto::CKeySetId::FromString(texts[i]));
        EXPECT_EQ(id.ToString(), texts[i]);
        EXPECT_EQ(crypto::CKeySetId::Deserialize(*Reader(Written(id)))->ToString(), texts[i]);
        EXPECT_EQ(crypto::CKeySetId::FromBlob(crypto::CKeySetId::ToBlob(id))->ToString(), texts[i]);
        const std::string raw(reinterpret_cast<const char*>(id.GetRaw().bytes.data()), 16);
        EXPECT_EQ(Base64Encode(raw.data(), raw.size()), base64[i]);
        store.AddKeySet(Set(crypto::CKeySetId::Create(id.GetRaw())));
        EXPECT_TRUE(store.FindKeySet(base64[i]));
    }
}

}  // namespace
