#pragma once
// Export documents for the sharing tests, built from a few named parts.
#include <string>
#include <utility>
#include <vector>

#include <wx/checkbox.h>
#include <wx/checklst.h>

#include "core/common/json.h"
#include "core/config/config_schemas.h"

namespace tarvoss::test {

// A server record as an export carries it, with accounts (username, password).
inline json server_doc(const std::string& name, const std::string& host, long port = 8000,
                       const std::vector<std::pair<std::string, std::string>>& accounts = {}) {
  json server = config::make_server_record(name, host, port, "");
  for (const auto& [user, password] : accounts) {
    json account = config::make_account_record(user, password);
    server["accounts"][account["account_id"].get<std::string>()] = account;
  }
  return server;
}

// The document {description "Trip", timestamp 0, servers}.
inline json document_of(std::vector<json> servers) {
  json list = json::array();
  for (json& s : servers) list.push_back(std::move(s));
  return {{"description", "Trip"}, {"timestamp", 0}, {"servers", std::move(list)}};
}

// Checks or unchecks a row the way a click on its box does.
inline void check_row(wxCheckListBox* list, unsigned row, bool on = true) {
  list->Check(row, on);
  wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
  event.SetEventObject(list);
  event.SetInt(static_cast<int>(row));
  list->ProcessWindowEvent(event);
}

inline void select_row(wxCheckListBox* list, unsigned row) {
  list->SetSelection(static_cast<int>(row));
  wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
  event.SetEventObject(list);
  event.SetInt(static_cast<int>(row));
  list->ProcessWindowEvent(event);
}

inline void toggle(wxCheckBox* box, bool on = true) {
  box->SetValue(on);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(on ? 1 : 0);
  box->ProcessWindowEvent(event);
}

}  // namespace tarvoss::test
