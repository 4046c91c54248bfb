/*
 * Entry point: runs the app, then exits with status 0.
 */
#include "app/app.hpp"

int main() { plinthora::app::run(); }
