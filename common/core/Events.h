#pragma once

// Lets the event loop process pending window events, so long work keeps the
// window alive without a second thread.
void DoEvents();
