from typing import Any, Hashable, Iterable, Optional, Sequence

import numpy as np
import numpy.typing as npt

class Report:
    captures: int
    failures: dict[int, int]
    fta: float
    genuine: npt.NDArray[np.int32]
    impostor: npt.NDArray[np.int32]
    eer: float
    eer_threshold: float
    separation: int
    det: npt.NDArray[np.float64]
    operating_points: list[dict[str, Any]]
    fnmr: dict[float, float]
    def plot(self, ax: Any = None, label: Optional[str] = None) -> Any: ...

def evaluate(images: Iterable[npt.ArrayLike], fingers: Iterable[Hashable],
             fmrs: Sequence[float] = (1e-2, 1e-3, 1e-4), threads: Optional[int] = None) -> Report: ...
