/*
 * Shows lines of text through an object in the presentation model and turns click events that name
 * it into calls of one handler. The constructor inserts the object and subscribes to its clicks,
 * SetOnClick switches the model's read-only flag along with the handler, and clicked passes the
 * line index on as user input.
 */
#include "Frameworks/PresentationServer/Classes/EditControls.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvsStaticText, TIvsControl, "Ivra.PresentationServer.EditControls");

TIvsStaticText::TIvsStaticText(TIvsApplication& application, std::string text, TIvpStaticTextType textType)
    : TIvsControl(&application) {
  auto staticText = std::make_unique<TIvpStaticText>();
  staticText->Text = std::move(text);
  staticText->TextType = textType;
  staticText->ReadOnly = true;
  // Kept as a raw pointer because release() below gives the object to the client; the click filter
  // and later updates still need its address.
  text_ = staticText.get();
  setDefinition(text_);
  TIvcStorageAbstractClient& client = application.PresentationClient();
  client.Insert(staticText.release());
  TIvcSubscriptionBuilder::ForClass(&TIvpStaticTextClickEvent::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(text_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsStaticText::clicked>(this), clickSubscription_);
}

TIvsStaticText::~TIvsStaticText() {
  // The subscription is bound to this object, so it must end before the object does.
  TIvcSubscriptionId::Unsubscribe(clickSubscription_, &Application().PresentationClient());
}

void TIvsStaticText::SetOnClick(TIvsStaticTextClickEvent handler) {
  onClick_ = handler;
  const bool readOnly = !handler;
  if (text_->ReadOnly == readOnly) return;
  text_->ReadOnly = readOnly;
  Application().PresentationClient().Update(text_);
}

void TIvsStaticText::clicked(TObject*, const TIvcNotification& notification) {
  const std::int32_t line = static_cast<TIvpStaticTextClickEvent*>(notification.Instance)->LineIndex;
  IvsTakeInput(*this, notification.Instance, [&] {
    // The handler is called through a local copy, so it may call SetOnClick without replacing the
    // delegate that is running.
    if (const TIvsStaticTextClickEvent handler = onClick_) handler(line);
  });
}

} // namespace Ivra
