/*
 * These adapters expose a TestStore through the callbacks of a container description, and Register
 * files that description in the container repository. The callbacks receive the store as a plain
 * TObject pointer and cast it back unchecked, so they must be given nothing but a TestStore.
 */
#include "Core/Metadata/TestStore.h"

namespace Ivra::Testing {
namespace {

bool subscribe(TObject* store, const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  return static_cast<TestStore*>(store)->notifier.Subscribe(request, id);
}
void unsubscribe(TObject* store, TIvcSubscriptionId& id) { static_cast<TestStore*>(store)->notifier.Unsubscribe(id); }
std::unique_ptr<TIvcObjectEnumerationClass> enumerate(const TIvcEnumerationRequest& request) {
  return std::make_unique<TIvcAbstractObjectAvlTree::TEnumerationClass>(static_cast<TestStore*>(request.Context)->objects,
                                                                        request);
}
// Entries keep the order of the calls, and the instance pointer is borrowed.
void applyChange(TObject* store, TObject* instance, TIvcInstanceState state) {
  static_cast<TestStore*>(store)->applied.emplace_back(instance, state);
}

} // namespace

IVRA_DEFINE_CLASS(TestStore, TObject, "Ivra.Tests.Metadata");

void TestStore::Register() {
  // The delete-where handler is default-constructed, so none of the adapters above stands behind
  // it.
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcContainerInfo>(
      &TestStore::classRecord, TIvcContainerInfo::TEnumerate::bind<&enumerate>(), TIvcContainerInfo::TDeleteWhere(),
      TIvcContainerInfo::TSubscribe::bind<&subscribe>(), TIvcContainerInfo::TUnsubscribe::bind<&unsubscribe>(),
      TIvcContainerInfo::TApplyChange::bind<&applyChange>()));
}

} // namespace Ivra::Testing
