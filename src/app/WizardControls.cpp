// The wizard's controls and the routing of the user's input: a table from control name to
// the control's kind and handlers, through which Click, EnterText and LeaveEdit reach the
// event handlers.
#include "app/MainSetup.h"

namespace kvr {

// Each init call stores the control's index in FRoutes under its name, with kind Label and no
// handlers. AcceptMemo, ProtocolMemo and SetupProgress get only a name and page, so they are not
// in the table: FindControl and Click never reach them, and Controls() leaves them out. The three
// buttons have page None, which Click accepts on every page.
void TfrmKVRSetup::InitControls() {
  // Every control enters the routing table here, as a label; InitRoutes gives the others
  // their kind and handlers. The table's order is the order of Controls().
  auto init = [this](TControl& c, const char* name, TPage page, const char* caption = "") {
    c.Name = name;
    c.Page = page;
    c.Caption = caption;
    FRouteByName[c.Name] = FRoutes.size();
    FRoutes.push_back({&c, TControlKind::Label, {}, {}, {}, 0});
  };
  using enum TPage;
  init(PriorButton, "PriorButton", None, "< Назад");
  PriorButton.Visible = false;
  init(NextButton, "NextButton", None, "Далее >");
  NextButton.Default = true;
  init(CancelButton, "CancelButton", None, "Отмена");

  init(Label1, "Label1", Sheet1, "ВАС ПРИВЕТСТВУЕТ МАСТЕР УСТАНОВКИ");
  init(Label2, "Label2", Sheet1);
  init(Label3, "Label3", Sheet1,
       "Рекомендуется закрыть все прочие приложения перед тем, как продолжить");
  init(Label4, "Label4", Sheet1,
       "Нажмите «Далее», чтобы продолжить, или «Отмена», чтобы выйти из программы установки");

  init(Label5, "Label5", Sheet2, "Выбор варианта работы мастера установки");
  init(Label23, "Label23", Sheet2, "Выберите один из вариантов работы мастера и нажмите «Далее».");
  init(RadioInstall, "RadioInstall", Sheet2);
  init(RadioUpdate, "RadioUpdate", Sheet2);
  init(RadioUninstall, "RadioUninstall", Sheet2);

  init(Label6, "Label6", Sheet3);
  init(Label14, "Label14", Sheet3);
  init(PathEdit, "PathEdit", Sheet3);
  init(BrowseButton, "BrowseButton", Sheet3, "Обзор ...");
  init(Label34, "Label34", Sheet3);
  init(DataPathEdit, "DataPathEdit", Sheet3);
  init(DataBrowseButton, "DataBrowseButton", Sheet3, "Обзор ...");
  init(Label20, "Label20", Sheet3, "Если Вы хотите выбрать другую папку, нажмите «Обзор».");
  init(cbMakeLinksOnDesktop, "cbMakeLinksOnDesktop", Sheet3,
       "Создать ярлык программы на рабочем столе");
  cbMakeLinksOnDesktop.Checked = true;
  init(Label21, "Label21", Sheet3);
  init(Label22, "Label22", Sheet3);

  init(Label7, "Label7", Sheet4);
  init(rbUpdateFromFile, "rbUpdateFromFile", Sheet4);
  init(UpdateEdit, "UpdateEdit", Sheet4);
  init(UpdateButton, "UpdateButton", Sheet4, "Обзор ...");
  init(Label28, "Label28", Sheet4, "Если Вы хотите выбрать другой файл, нажмите «Обзор».");
  init(rbUpdateFromInet, "rbUpdateFromInet", Sheet4, "Программа будет обновлена через интернет:");
  init(cbUpdUseProxy, "cbUpdUseProxy", Sheet4, "Использовать прокси-сервер");
  init(lblProxyAddr, "lblProxyAddr", Sheet4, "Адрес сервера");
  init(edProxyAddr, "edProxyAddr", Sheet4);
  init(lblProxyPort, "lblProxyPort", Sheet4, "Порт сервера");
  init(edProxyPort, "edProxyPort", Sheet4);
  // EnterText refuses any text with a non-digit for this field; for example, "8080" is taken and
  // "80a" is not.
  edProxyPort.DigitsOnly = true;
  init(cxLabel1, "cxLabel1", Sheet4, "Пользователь");
  init(edUserName, "edUserName", Sheet4);
  init(cxLabel2, "cxLabel2", Sheet4, "Пароль");
  init(edUserPassword, "edUserPassword", Sheet4);
  edUserPassword.PasswordChar = '*';
  init(cbUpdKeepAlive, "cbUpdKeepAlive", Sheet4, "Поддерживать подключение при задержках");
  init(cbSaveUpdPack, "cbSaveUpdPack", Sheet4, "Сохранять пакеты обновлений в файл");
  init(lblUpdateURL, "lblUpdateURL", Sheet4, "Интернет-адрес для обновления");
  lblUpdateURL.Visible = false;
  // Hidden and read-only, so EnterText refuses it whatever its page; its text can change only from
  // code.
  init(edUpdateURL, "edUpdateURL", Sheet4);
  edUpdateURL.Visible = false;
  edUpdateURL.ReadOnly = true;

  init(Label8, "Label8", Sheet6, "Подтверждение перед началом выполнения задания");
  AcceptMemo.Name = "AcceptMemo";
  AcceptMemo.Page = Sheet6;

  init(Label9, "Label9", Sheet7, "Ход выполнения задания");
  init(Label26, "Label26", Sheet7);
  ProtocolMemo.Name = "ProtocolMemo";
  ProtocolMemo.Page = Sheet7;
  init(ProgressLabel, "ProgressLabel", Sheet7);
  ProgressLabel.Visible = false;
  SetupProgress.Name = "SetupProgress";
  SetupProgress.Page = Sheet7;
  SetupProgress.Visible = false;

  init(Label10, "Label10", Sheet8, "ЗАВЕРШЕНИЕ РАБОТЫ МАСТЕРА УСТАНОВКИ");
  init(Label11, "Label11", Sheet8);
  init(Label12, "Label12", Sheet8, "Для завершения работы программы нажмите «Выход»");
  init(Label13, "Label13", Sheet8);

  // Registered last, so these labels come last in Controls() although their pages come earlier.
  init(Label15, "Label15", Sheet2);
  init(Label16, "Label16", Sheet3);
  init(Label17, "Label17", Sheet4);
  init(Label18, "Label18", Sheet6);
  init(Label19, "Label19", Sheet7);
  // Must follow every init call: route() uses FRouteByName.at, which throws for a name not yet
  // registered.
  InitRoutes();
}

// Controls not named here keep kind Label and take no clicks or text.
void TfrmKVRSetup::InitRoutes() {
  using enum TControlKind;
  auto route = [this](TControl& control, TControlKind kind) -> TControlRoute& {
    TControlRoute& r = FRoutes[FRouteByName.at(control.Name)];
    r.Kind = kind;
    return r;
  };
  auto button = [&](TControl& control, std::function<void()> onClick) {
    route(control, Button).OnClick = std::move(onClick);
  };
  auto checkBox = [&](TControl& control, std::function<void()> onChange = {}) {
    route(control, CheckBox).OnChange = std::move(onChange);
  };
  auto radio = [&](TControl& control, int group, std::function<void()> onChange = {}) {
    TControlRoute& r = route(control, RadioButton);
    r.RadioGroup = group;
    r.OnChange = std::move(onChange);
  };
  auto edit = [&](TControl& control, std::function<void()> onChange = {},
                  std::function<void()> onLeave = {}) {
    TControlRoute& r = route(control, Edit);
    r.OnChange = std::move(onChange);
    r.OnLeave = std::move(onLeave);
  };
  // SetChecked clears other radios only within the same group, so choosing an update source leaves
  // the task choice alone.
  const int taskGroup = 1, sourceGroup = 2;
  auto updateFrom = [this] { UpdateFromClick(); };

  button(PriorButton, [this] { PriorButtonClick(); });
  button(NextButton, [this] { NextButtonClick(); });
  button(CancelButton, [this] { CancelButtonClick(); });
  radio(RadioInstall, taskGroup);
  radio(RadioUpdate, taskGroup);
  radio(RadioUninstall, taskGroup);
  edit(
      PathEdit, [this] { PathEditChange(); }, [this] { PathEditPropertiesValidate(); });
  button(BrowseButton, [this] { BrowseButtonClick(BrowseButton); });
  edit(
      DataPathEdit, [this] { DataPathEditPropertiesChange(); },
      [this] { DataPathEditPropertiesValidate(DataPathEdit.Text); });
  button(DataBrowseButton, [this] { BrowseButtonClick(DataBrowseButton); });
  checkBox(cbMakeLinksOnDesktop);
  radio(rbUpdateFromFile, sourceGroup, updateFrom);
  edit(UpdateEdit, [this] { UpdateEditChange(); });
  button(UpdateButton, [this] { UpdateButtonClick(); });
  radio(rbUpdateFromInet, sourceGroup, updateFrom);
  // Switching the update source or the proxy box runs UpdateFromClick.
  checkBox(cbUpdUseProxy, updateFrom);
  edit(edProxyAddr);
  edit(edProxyPort);
  edit(edUserName);
  edit(edUserPassword);
  checkBox(cbUpdKeepAlive);
  checkBox(cbSaveUpdPack);
  edit(edUpdateURL);
}

std::vector<TControl*> TfrmKVRSetup::Controls() {
  std::vector<TControl*> controls;
  controls.reserve(FRoutes.size());
  // The order is the registration order of InitControls.
  for (const TControlRoute& r : FRoutes) controls.push_back(r.Control);
  return controls;
}

TfrmKVRSetup::TControlRoute* TfrmKVRSetup::FindRoute(const std::string& name) {
  // An unknown name gives null. The returned pointer is an element of FRoutes, which in this code
  // grows only during InitControls.
  const auto it = FRouteByName.find(name);
  return it == FRouteByName.end() ? nullptr : &FRoutes[it->second];
}

TControl* TfrmKVRSetup::FindControl(const std::string& name) {
  TControlRoute* r = FindRoute(name);
  return r ? r->Control : nullptr;
}

// OnChange runs even when the text is the same as before; NextButtonClick relies on this to
// refresh after presetting UpdateEdit.
void TfrmKVRSetup::SetEditText(TControl& edit, const std::string& text) {
  edit.Text = text;
  if (TControlRoute* r = FindRoute(edit.Name); r && r->OnChange) r->OnChange();
  Changed();
}

void TfrmKVRSetup::SetChecked(TControl& button, bool checked) {
  // For an unregistered control, r is null: the state is set, but no group is cleared and no
  // handler runs.
  const bool wasChecked = button.Checked;
  button.Checked = checked;
  const TControlRoute* r = FindRoute(button.Name);
  const bool isRadio = r && r->Kind == TControlKind::RadioButton;
  if (isRadio && checked) {
    // Radio buttons of one panel exclude each other.
    for (const TControlRoute& other : FRoutes)
      if (other.Kind == TControlKind::RadioButton && other.RadioGroup == r->RadioGroup &&
          other.Control != &button)
        other.Control->Checked = false;
  }
  // A radio button reports a click when it becomes checked, a check box on every change.
  const bool clicked = isRadio ? (checked && !wasChecked) : (checked != wasChecked);
  if (clicked && r && r->OnChange) r->OnChange();
  Changed();
}

// ---- front-end entry points ----------------------------------------------------------------

bool TfrmKVRSetup::Click(const std::string& name) {
  // Unknown, hidden, disabled or off-page controls return false and change nothing. Clicking a
  // radio that is already checked returns true but fires no OnChange.
  TControlRoute* r = FindRoute(name);
  if (!r) return false;
  TControl& c = *r->Control;
  if (!c.Visible || !c.Enabled) return false;
  if (c.Page != TPage::None && c.Page != ActivePage) return false;
  switch (r->Kind) {
    case TControlKind::Button:
      r->OnClick();
      return true;
    case TControlKind::RadioButton:
      SetChecked(c, true);
      return true;
    case TControlKind::CheckBox:
      SetChecked(c, !c.Checked);
      return true;
    case TControlKind::Label:
    case TControlKind::Edit:
      break;
  }
  return false;  // labels and edits take no clicks
}

bool TfrmKVRSetup::EnterText(const std::string& name, const std::string& text) {
  TControlRoute* r = FindRoute(name);
  // Only Edit routes take text, and unlike Click there is no exception for page None. Any refusal
  // leaves the text unchanged.
  if (!r || r->Kind != TControlKind::Edit) return false;
  TControl& c = *r->Control;
  if (!c.Visible || !c.Enabled || c.ReadOnly) return false;
  if (c.Page != ActivePage) return false;
  if (c.DigitsOnly && text.find_first_not_of("0123456789") != std::string::npos) return false;
  SetEditText(c, text);
  return true;
}

void TfrmKVRSetup::LeaveEdit(const std::string& name) {
  // OnLeave runs for any registered name, whatever its visibility or page; only PathEdit and
  // DataPathEdit have one. A redraw follows in every case.
  if (TControlRoute* r = FindRoute(name); r && r->OnLeave) r->OnLeave();
  Changed();
}

}  // namespace kvr
