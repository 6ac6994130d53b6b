#pragma once
// The stand-alone batch submission page: the same controls as the upper half
// of the settings page, arranged on the page itself. The main window's module
// brings it along but never builds or shows it.
#include "common/page.h"

class BatchPanel;
struct BatchVariant;

class SieveScreen : public Page {
    Q_OBJECT
public:
    SieveScreen(QWidget* container, PageController* controller);

    void display() override;

    BatchPanel* batch = nullptr;
};

// Where this page differs from the settings page's batch area.
const BatchVariant& sieve_batch_variant();
