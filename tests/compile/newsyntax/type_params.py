type X = int
type L[T] = list[T]
def f[T: int, *Ts, **P](x: T) -> T: pass
class C[T = int]: pass
