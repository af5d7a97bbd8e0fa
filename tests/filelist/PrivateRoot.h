#pragma once

#include <QString>
#include <functional>
#include <optional>

// Runs `body` in a child process whose "/" is `folder`, so a test can scan "/" without
// reading or writing the machine's own root. A child that is not root enters a user
// namespace of its own first, where chroot needs no privilege. Gives back the text the
// body returned (or why the child ended early), or nothing, with the reason in `why`,
// when the private root could not be set up on this machine.
std::optional<QString> RunWithRootAt(const QString& folder, const std::function<QString()>& body,
                                     QString& why);
