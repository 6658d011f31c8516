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
RESPONSE: str


def fit_groups(ddf: Any, by: Union[str, Sequence[str]], x: str,
               y: Union[str, Sequence[str]],
               w: Optional[str] = ..., fitted_values: bool = ..., *,
               npartitions: Optional[int] = ..., threads: Optional[int] = ...,
               shuffle: Union[str, bool] = ..., models_text: bool = ...,
               **fit_options: Any) -> Any: ...


def fit_one(ddf: Any, x: str, y: str, w: Optional[str] = ..., *,
            knots: Optional[npt.ArrayLike] = ...,
            knot_count: Optional[int] = ..., lam: Optional[float] = ...,
            spar: Optional[float] = ..., df: Optional[float] = ...,
            criterion: Optional[str] = ..., sigma: Optional[float] = ...,
            split_every: int = ...) -> Any: ...


def predict(ddf: Any, model: Any, x: str, y: str,
            w: Optional[str] = ...) -> Any: ...


def evaluate(models: Any, points: Union[Any, npt.ArrayLike], *, x: str = ...,
             nu: int = ..., extrapolate: Union[str, bool] = ...,
             by: Optional[Union[str, Sequence[str]]] = ...,
             band: Optional[float] = ...) -> Any: ...
