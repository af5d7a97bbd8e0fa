/*
 * Constructs the error and keeps the description as a std::string so that what() can return it.
 */
#include "AppError.h"

AppError::AppError(int number, QString description, QString source)
    : number_(number),
      description_(std::move(description)),
      source_(std::move(source)),
      what_(description_.toStdString()) {}
