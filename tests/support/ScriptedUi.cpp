/*
 * A scripted front end. Every call first records its request and then answers from the front of
 * the matching queue. ProcessMessages runs the queued user events.
 */
#include "support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <thread>

namespace kvr::test {

namespace {

template <class T>
std::optional<std::string> TakeNext(std::deque<std::optional<std::string>>& queue,
                                    std::vector<T>& requests, const T& request) {
  // The request is recorded even when no answer is queued; an empty queue answers nullopt.
  requests.push_back(request);
  if (queue.empty()) return std::nullopt;
  auto next = queue.front();
  queue.pop_front();
  return next;
}

}  // namespace

TMsgResult TScriptedUi::MessageBox(const TMessageBoxRequest& request) {
  Shown.push_back(request);
  if (Answers.empty()) {
    ADD_FAILURE() << "unexpected message box: " << request.Text;
    // A failure is reported, but the call still returns an answer so the wizard can go on.
    return request.Buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No;
  }
  const TMsgResult answer = Answers.front();
  Answers.pop_front();
  return answer;
}

void TScriptedUi::ProcessMessages() {
  ++ProcessCalls;
  // The emptiness check matters because an event may clear the queue itself.
  for (size_t waiting = Events.size(); waiting > 0 && !Events.empty(); --waiting) {
    auto event = std::move(Events.front());
    Events.pop_front();
    event();
  }
}

void TScriptedUi::WaitForEvents(std::chrono::milliseconds maxWait) {
  ProcessMessages();
  // The full maxWait is slept even after events have run.
  std::this_thread::sleep_for(maxWait);
}

std::optional<std::string> TScriptedUi::SelectFolder(const TFolderDialogRequest& request) {
  return TakeNext(Folders, FolderRequests, request);
}

std::optional<std::string> TScriptedUi::OpenFile(const TOpenDialogRequest& request) {
  return TakeNext(Files, FileRequests, request);
}

}  // namespace kvr::test
