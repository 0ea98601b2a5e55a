#include "app/run.h"

int main() { velmora::app::run(); }
