import { Component, type ComponentChild, type ComponentType } from 'preact';

function sameProps<P extends object>(a: P, b: P): boolean {
  for (const key in a) if (a[key] !== b[key]) return false;
  for (const key in b) if (!(key in a)) return false;
  return true;
}

/**
 * `render` as a component that is skipped, with everything under it, when `same` finds
 * the new props equal to the last ones (by default: every prop is the same value).
 */
export function memo<P extends object>(
  render: (props: P) => ComponentChild,
  same: (last: P, next: P) => boolean = sameProps,
): ComponentType<P> {
  return class Memo extends Component<P> {
    shouldComponentUpdate(next: P) {
      return !same(this.props, next);
    }
    render(props: P) {
      return render(props);
    }
  };
}
