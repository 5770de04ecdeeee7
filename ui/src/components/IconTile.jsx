// A 36-pixel rounded tile that holds a row's icon; teal unless `tone` says otherwise.
export default function IconTile({ as: Tag = 'div', tone = 'bg-teal-400/10 text-teal-300', children }) {
  return <Tag className={`flex h-9 w-9 items-center justify-center rounded-lg ${tone}`}>{children}</Tag>;
}
