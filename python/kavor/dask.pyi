# Type hints of kavor.dask (the code is dask.py).
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy.typing as npt

__all__: List[str]

SUMMARY_COLUMNS: Tuple[str, ...]
MODEL_COLUMNS: Tuple[str, ...]
OBSERVATION_COLUMNS: Tuple[str, ...]
BAND_COLUMNS: Tuple[str, ...]
ROBUST_COLUMNS: Tuple[str, ...]
ROBUST_OBSERVATION: str


def fit_groups(ddf: Any, by: Union[str, Sequence[str]], x: str, y: str,
               w: Optional[str] = ..., fitted_values: bool = ..., *,
               npartitions: Optional[int] = ..., threads: Optional[int] = ...,
               **fit_options: Any) -> Any: ...


def evaluate(models: Any, points: Union[Any, npt.ArrayLike], *, x: str = ...,
             nu: int = ..., extrapolate: Union[str, bool] = ...,
             by: Optional[Union[str, Sequence[str]]] = ...,
             band: Optional[float] = ...) -> Any: ...
