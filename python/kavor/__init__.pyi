# Type hints of the package kavor (the code is __init__.py).
import os
from typing import (Any, Dict, Iterable, List, Literal, NamedTuple,
                    Optional, Sequence, Tuple, Union, overload)

import numpy as np
import numpy.typing as npt

__version__: str
__all__: List[str]

ArrayLike = npt.ArrayLike
Real = Union[int, float, np.integer, np.floating]
Criterion = Literal["gcv", "cv", "df", "reml"]
Search = Literal["global", "exact", "fast"]
Knots = Union[Literal["auto", "all", "adaptive"], int, ArrayLike]
Missing = Literal["raise", "skip"]
Robust = Literal["none", "huber", "bisquare"]
XUnits = Literal["number", "seconds", "days"]
Extrapolation = Union[Literal["linear", "cubic", "constant", "nan"], bool]
LambdaChosen = Literal["searched", "given", "not recorded"]
LambdaSharing = Literal["per_response", "shared"]
PathLike = Union[str, "os.PathLike[str]"]

EXTRAPOLATIONS: Tuple[str, ...]


class Error(ValueError): ...


class KavorWarning(UserWarning): ...


class NearInterpolationWarning(KavorWarning): ...


class KnotLimitWarning(KavorWarning): ...


class CriterionCurve(NamedTuple):
    spar: np.ndarray
    lam_unit: np.ndarray
    value: np.ndarray


class Extrema(NamedTuple):
    x: np.ndarray
    value: np.ndarray
    maximum: np.ndarray


def fit(x: ArrayLike, y: ArrayLike, w: Optional[ArrayLike] = ..., *,
        lam: Optional[Real] = ..., spar: Optional[Real] = ...,
        df: Optional[Real] = ..., criterion: Optional[Criterion] = ...,
        knots: Knots = ..., tie_tolerance: Optional[Real] = ...,
        search: Optional[Search] = ..., df_offset: Real = ...,
        df_penalty: Real = ..., sigma: Optional[Real] = ...,
        na: Missing = ..., robust: Optional[Robust] = ...,
        robust_constant: Optional[Real] = ...,
        robust_max_steps: int = ..., axis: int = ...,
        lambda_sharing: LambdaSharing = ...,
        errors: Literal["raise", "return"] = ...,
        threads: Optional[int] = ...
        ) -> Union["SmoothingSpline", "SplineSet"]: ...


class Accumulator:
    def __init__(self, knots: ArrayLike) -> None: ...
    @classmethod
    def from_bytes(cls, data: bytes) -> "Accumulator": ...
    def to_bytes(self) -> bytes: ...
    def add(self, x: ArrayLike, y: ArrayLike,
            w: Optional[ArrayLike] = ...) -> None: ...
    def merge(self, other: "Accumulator") -> None: ...
    def fit(self, *, lam: Optional[Real] = ..., spar: Optional[Real] = ...,
            df: Optional[Real] = ..., criterion: Optional[Criterion] = ...,
            sigma: Optional[Real] = ...) -> "SmoothingSpline": ...
    observations: int
    positive: int
    knots: np.ndarray


class KnotSummary:
    def __init__(self) -> None: ...
    @classmethod
    def from_bytes(cls, data: bytes) -> "KnotSummary": ...
    def to_bytes(self) -> bytes: ...
    def add(self, x: ArrayLike, w: Optional[ArrayLike] = ...) -> None: ...
    def merge(self, other: "KnotSummary") -> None: ...
    def knots(self, count: Optional[int] = ...) -> np.ndarray: ...
    count: int
    x_min: float
    x_max: float


def fit_batch(series: Union[Iterable[Sequence[Any]], np.ndarray],
              threads: Optional[int] = ...,
              *, errors: Literal["raise", "return"] = ...,
              lam: Optional[Real] = ..., spar: Optional[Real] = ...,
              df: Optional[Real] = ..., criterion: Optional[Criterion] = ...,
              knots: Knots = ..., tie_tolerance: Optional[Real] = ...,
              search: Optional[Search] = ..., df_offset: Real = ...,
              df_penalty: Real = ..., sigma: Optional[Real] = ...,
              na: Missing = ..., robust: Optional[Robust] = ...,
              robust_constant: Optional[Real] = ...,
              robust_max_steps: int = ..., x: Optional[ArrayLike] = ...,
              w: Optional[ArrayLike] = ...
              ) -> List[Union["SmoothingSpline", Error]]: ...


def criterion_curve(x: ArrayLike, y: ArrayLike, w: Optional[ArrayLike] = ...,
                    *, spars: Optional[ArrayLike] = ...,
                    criterion: Optional[Criterion] = ...,
                    df: Optional[Real] = ..., knots: Knots = ...,
                    tie_tolerance: Optional[Real] = ..., df_offset: Real = ...,
                    df_penalty: Real = ...) -> CriterionCurve: ...


def load(path: PathLike) -> Union["SmoothingSpline", "SplineSet",
                                  Dict[Any, "SmoothingSpline"]]: ...


class SmoothingSpline:
    @overload
    def __call__(self, x: Real, nu: int = ...,
                 extrapolate: Extrapolation = ...) -> float: ...
    @overload
    def __call__(self, x: ArrayLike, nu: int = ...,
                 extrapolate: Extrapolation = ...) -> Any: ...
    def standard_error(self, x: ArrayLike, nu: int = ...) -> Any: ...
    def confidence_band(self, x: ArrayLike, level: float = ...,
                        nu: int = ...) -> Tuple[Any, Any]: ...
    def derivative(self, nu: int = ...) -> "Derivative": ...
    def to_piecewise(self, extrapolate: Extrapolation = ...
                     ) -> "PiecewisePolynomial": ...
    def integrate(self, a: float, b: float,
                  extrapolate: Extrapolation = ...) -> float: ...
    def antiderivative(self, extrapolate: Extrapolation = ...
                       ) -> "PiecewisePolynomial": ...
    def roots(self, c: float = ...,
              extrapolate: Extrapolation = ...) -> np.ndarray: ...
    def extrema(self, extrapolate: Extrapolation = ...) -> Extrema: ...
    def to_ppoly(self, extrapolate: bool = ...) -> Any: ...
    def to_bspline(self, extrapolate: bool = ...) -> Any: ...
    def to_json(self) -> str: ...
    def save(self, path: PathLike) -> None: ...
    @classmethod
    def from_json(cls, text: str) -> "SmoothingSpline": ...
    @property
    def skipped(self) -> np.ndarray: ...
    @property
    def knots(self) -> np.ndarray: ...
    @property
    def robust_weights(self) -> Optional[np.ndarray]: ...
    robust_steps: int
    robust_converged: bool
    robust_scale: float
    lam: float
    lam_unit: float
    spar: float
    trace_ratio: float
    df: float
    criterion: Criterion
    criterion_value: float
    searched: bool
    warnings: Tuple[Tuple[str, str], ...]
    rss: float
    sigma: float
    n: int
    groups: int
    knot_count: int
    knot_counts_tried: Tuple[int, ...]
    x_min: float
    x_max: float
    x_units: XUnits
    fitted: np.ndarray
    residuals: np.ndarray
    leverages: np.ndarray
    def leverages_at(self, x: ArrayLike,
                     w: Optional[ArrayLike] = ...) -> np.ndarray: ...
    coefficients: np.ndarray
    knots_unit: np.ndarray
    lambda_chosen: LambdaChosen


class SplineSet:
    def __len__(self) -> int: ...
    def __getitem__(self, index: Any) -> SmoothingSpline: ...
    def __call__(self, x: ArrayLike, nu: int = ...,
                 extrapolate: Extrapolation = ...) -> Any: ...
    def to_bspline(self, extrapolate: bool = ...) -> Any: ...
    def to_json(self) -> str: ...
    def save(self, path: PathLike) -> None: ...
    shape: Tuple[int, ...]
    size: int
    lambda_sharing: LambdaSharing
    splines: List[Union[SmoothingSpline, Error]]
    names: Optional[List[str]]
    ok: np.ndarray
    errors: np.ndarray
    lam: np.ndarray
    lam_unit: np.ndarray
    spar: np.ndarray
    df: np.ndarray
    criterion_value: np.ndarray
    rss: np.ndarray
    fitted: np.ndarray
    residuals: np.ndarray


class Derivative:
    spline: SmoothingSpline
    nu: int
    def __init__(self, spline: SmoothingSpline, nu: int) -> None: ...
    def __call__(self, x: ArrayLike,
                 extrapolate: Extrapolation = ...) -> Any: ...
    def derivative(self, nu: int = ...) -> "Derivative": ...


class PiecewisePolynomial:
    def __init__(self, breaks: ArrayLike, coefficients: ArrayLike,
                 left_tail: ArrayLike, right_tail: ArrayLike) -> None: ...
    def __call__(self, x: ArrayLike, nu: int = ...) -> Any: ...
    def derivative(self, nu: int = ...) -> "PiecewisePolynomial": ...
    def antiderivative(self) -> "PiecewisePolynomial": ...
    def integrate(self, a: float, b: float) -> float: ...
    def roots(self, c: float = ...) -> np.ndarray: ...
    def extrema(self) -> Extrema: ...
    def to_ppoly(self, extrapolate: bool = ...) -> Any: ...
    degree: int
    breaks: np.ndarray
    coefficients: np.ndarray
    left_tail: np.ndarray
    right_tail: np.ndarray
