#pragma once

namespace quillmar {

struct Session;

// Clears the screen and draws the boxed summary of the run's mode and
// settings at the top left, with the build date beside it. White on blue
// is in effect afterwards.
void showInformationScreen(Session& session);

// Shows the current request file in row 7 of the box, yellow on blue,
// shortened to 35 characters. `clearFirst` blanks the field before.
// White on black is in effect afterwards.
void showRequestFile(Session& session, bool clearFirst);

}  // namespace quillmar
