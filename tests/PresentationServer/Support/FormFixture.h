// A main form over a domain store, through the renderer harness: the store
// also describes the splitter and page-list configurations (which no store
// of the program holds) so that bound controls can be tried, and the form
// acts for the store's system user, whose configurations it finds.
#pragma once

#include <memory>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/RendererHarness.h"

namespace Ivra::Testing {

inline void splitterConfigurationAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Position",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationSplitter::Position),
                                &TIvcDataAccessorDouble::Instance);
}

inline void pageListConfigurationAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "PagesPosition",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationPageList::PagesPosition),
                                &TIvcDataAccessorOrdinal8U::Instance);
}

inline void describeLayoutConfigurations(TIvcMetadataCatalogue& catalogue) {
  using TRegister = TIvcMetadataClass::TRegisterMethod;
  TIvcMetadataClass::Create<TIvsConfigurationSplitter>(catalogue, TRegister::bind<&splitterConfigurationAttributes>(), 0);
  TIvcMetadataClass::Create<TIvsConfigurationPageList>(catalogue, TRegister::bind<&pageListConfigurationAttributes>(), 0);
}

class FormFixture : public RendererHarness {
protected:
  FormFixture() = default;
  // `describe` replaces the layout configurations: it describes them too
  // (describeLayoutConfigurations) and a test's own classes.
  explicit FormFixture(void (*describe)(TIvcMetadataCatalogue&)) : domain(describe) {}

  void SetUp() override {
    system = domain.user("system", static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSystem));
    watchSubscriptions(domain.client);
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, &domain.storage, system); });
  }
  void TearDown() override {
    serverChange([&] { form.reset(); });
    RendererHarness::TearDown();
  }

  TIvsApplication& app() { return form->Application(); }
  // The form's own domain client: what the server's objects see.
  TIvcStorageAbstractClient& client() { return *app().DomainClient(); }

  // A stored configuration of the system user under `id`.
  template <class T>
  T* configure(std::int32_t id, std::unique_ptr<T> configuration) {
    T* made = configuration.get();
    domain.change([&] {
      domain.client.Insert(configuration.release());
      TIvsConfigurationObjectId::Create(domain.client, made, id, "Configuration " + std::to_string(id), "", system,
                                        true);
    });
    pump();
    return made;
  }

  // Deletes a configuration the only way the store allows: with its identifier.
  void forget(TObject* configuration) {
    TObject* id = TIvcQueryBuilder::Select(&TIvsConfigurationObjectId::classRecord)
                      .From(&domain.client)
                      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Instance").EqualsInstance(configuration))
                      .First();
    ASSERT_NE(id, nullptr);
    domain.remove(id);
    pump();
  }

  // Changes a stored object through the test's own domain client, as another
  // part of the program would.
  template <class T, class F>
  void edit(T* object, F&& change) {
    domain.change([&] {
      change(*object);
      domain.client.Update(object);
    });
    pump();
  }

  // Runs f in one change block of the server's client and puts the control
  // it makes into the form.
  template <class T, class F>
  T* show(F&& make) {
    T* made = nullptr;
    serverChange([&] {
      std::unique_ptr<T> control = make();
      made = control.get();
      form->SetContent(std::move(control));
    });
    return made;
  }

  DomainStore domain{&describeLayoutConfigurations};
  TIvaUser* system = nullptr;
  std::unique_ptr<TIvsMainForm> form;
};

} // namespace Ivra::Testing
