// kavor._kavor.fit_series_columns, the fits of a partition of
// kavor.dask.fit_groups as columns (series_columns.cpp).
#pragma once

#include <pybind11/pybind11.h>

void def_series_columns(pybind11::module_& m);
